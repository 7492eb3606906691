// Process-wide state of the library that only its own files touch.
// Everything here is guarded by qv_api_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "net/error_sink.h"
#include "net/net_address.h"
#include "net/socket_ops.h"

class ClientInstance;

namespace client_internal {

struct ApiState {
  // 1992 after qv_init, 0 after qv_shutdown; each new instance's client number.
  int32_t buildNumber = 0;
  // qv_init's moment on the client clock. Atomic: the session clock is read
  // without the lock by threads that must not wait for a poll window.
  std::atomic<int64_t> startTimeMs{0};
  // Set while qv_poll walks the instances.
  bool pollRunning = false;
  // Set by qv_instance_create inside a pass, so the pass keeps the new
  // instance current.
  bool currentChanged = false;
  // Library calls on the stack (ApiCallScope).
  int32_t callDepth = 0;
  // Instances qv_shutdown took down while a call was on the stack; freed
  // when the outermost call returns.
  std::vector<ClientInstance*> dropped;
  // Raised by every qv_shutdown, so a caller up the stack notices that the
  // instance list it walked is gone.
  uint64_t generation = 0;
  // Replaces the host-name step of name resolution (tests).
  NetAddress::HostLookup hostLookup = nullptr;
  // System calls of the connections of instances created from now on (tests).
  SocketOps* socketOps = nullptr;
  // Where the library's diagnostics go; null: standard error.
  ErrorSink* errorSink = nullptr;
};

ApiState& api();

// Deletes every destroyed instance in qv_instances; the current one becomes
// none when it was among them.
void FreeDestroyedInstances();
bool InInstances(const ClientInstance* instance);
// Up to 10 attempts 50 ms apart; false (ipv4 0) when none resolves.
bool ResolveHost(const char* host, uint32_t& ipv4);
// 444, 445 (none or destroyed), or 0 with instance set.
int32_t CurrentForRequest(ClientInstance*& instance);

}  // namespace client_internal
