// The library frame: process-wide state, start and stop, instances, handler
// registration, attribute access and the request entry points.
//
// Sections:
//   process-wide state
//   ApiCallScope
//   start and stop
//   instances
//   events and callbacks
//   attributes
//   requests
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "net/key_wrap_key.h"
#include "net/net_address.h"
#include "net/random.h"

// ---- process-wide state -----------------------------------------------------

std::vector<ClientInstance*> qv_instances;
ClientInstance* qv_current_instance = nullptr;
bool qv_initialized = false;
// Defaults copied into each new instance. qv_init clears them and qv_event_set ignores calls
// before it, so handlers have to be registered after qv_init.
QvEventHandler qv_default_events[QV_EVENT_COUNT] = {};
QvCallbackHandler qv_default_callbacks[QV_CALLBACK_COUNT] = {};

namespace client_internal {

// Built on first use, so the setters below work before qv_init and do not depend on the order of
// static initialisation.
ApiState& api() {
  static ApiState state;
  return state;
}

// Deletes what MarkDestroyed only flagged. The caller must make sure that no code of those
// instances is still on the stack. Until the swap at the end, qv_instances still holds the freed
// pointers, so nothing run by a destructor may walk it.
void FreeDestroyedInstances() {
  std::vector<ClientInstance*> live;
  live.reserve(qv_instances.size());
  for (ClientInstance* instance : qv_instances) {
    if (!instance->destroyed) {
      live.push_back(instance);
      continue;
    }
    if (qv_current_instance == instance) qv_current_instance = nullptr;
    delete instance;
  }
  qv_instances.swap(live);
}

// Compares addresses without dereferencing, so it can be asked about a pointer whose instance may
// already be freed.
bool InInstances(const ClientInstance* instance) {
  for (const ClientInstance* entry : qv_instances) {
    if (entry == instance) return true;
  }
  return false;
}

// Blocks the caller: each failed attempt, the last included, is followed by a 50 ms sleep, so a
// failure costs 10 * 50 = 500 ms plus the lookups. On failure ipv4 is set to 0.
bool ResolveHost(const char* host, uint32_t& ipv4) {
  constexpr int kAttempts = 10;
  constexpr int32_t kPauseMs = 50;
  const NetAddress::HostLookup lookup = api().hostLookup;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const bool resolved = lookup != nullptr ? NetAddress::ResolveIpv4(host, ipv4, lookup)
                                            : NetAddress::ResolveIpv4(host, ipv4);
    if (resolved) return true;
    clientClock().SleepMillis(kPauseMs);
  }
  ipv4 = 0;
  return false;
}

}  // namespace client_internal

using client_internal::api;

// Recursive because handlers run inside API calls and may call the API again on the same thread,
// which would deadlock on a plain mutex.
std::recursive_mutex& qv_api_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

int64_t qvStartTimeMs() {
  return api().startTimeMs.load();
}

// Milliseconds since the last qv_init: started at 5000, read at 5250, gives 250. qv_shutdown
// leaves the start time alone, so the count runs on until the next qv_init.
int64_t sessionNowMs() {
  return clientClock().NowMillis() - api().startTimeMs.load();
}

void setClientHostLookup(NetAddress::HostLookup lookup) {
  std::lock_guard lock(qv_api_mutex());
  api().hostLookup = lookup;
}

// Only the pointer is kept, so the object must outlive its use by the library.
void setClientSocketOps(SocketOps* ops) {
  std::lock_guard lock(qv_api_mutex());
  api().socketOps = ops;
}

void setClientErrorSink(ErrorSink* sink) {
  std::lock_guard lock(qv_api_mutex());
  api().errorSink = sink;
}

ErrorSink& clientErrorSink() {
  static ErrorSink standardError;
  ErrorSink* sink = api().errorSink;
  return sink != nullptr ? *sink : standardError;
}

// ---- ApiCallScope -----------------------------------------------------------

ApiCallScope::ApiCallScope() {
  // Declare the scope after the lock guard: it is then destroyed first, and both the depth change
  // and the deletes in the destructor happen with the API mutex still held.
  ++api().callDepth;
}

ApiCallScope::~ApiCallScope() {
  client_internal::ApiState& state = api();
  if (--state.callDepth != 0) return;
  // The outermost call is returning: nothing of a dropped instance is on the
  // stack any more.
  std::vector<ClientInstance*> dropped;
  // The list is emptied before the deletes. Depth is already 0 here, so an API call made from a
  // destructor would reach this point again, and must not find the same instances to delete twice.
  dropped.swap(state.dropped);
  for (ClientInstance* instance : dropped) delete instance;
}

// Needs the caller's own scope to be open: depth 1 means that scope is the only one. With no scope
// open it returns false.
bool ApiCallScope::Outermost() {
  return api().callDepth == 1;
}

// ---- start and stop ---------------------------------------------------------

void qv_init() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  // Makes a second qv_init a full restart. The nested call runs at depth 2, so it does not delete
  // the old instances itself but drops them, and they are freed when qv_init's scope closes.
  qv_shutdown();
  client_internal::ApiState& state = api();
  state.startTimeMs = clientClock().NowMillis();
  std::fill(std::begin(qv_default_events), std::end(qv_default_events), nullptr);
  std::fill(std::begin(qv_default_callbacks), std::end(qv_default_callbacks), nullptr);
  std::srand(static_cast<unsigned>(getpid()) * static_cast<unsigned>(std::time(nullptr)));
  Random::Seed(MersenneTwister::SystemEntropy());
  // qv_shutdown zeroes the build number and clears qv_initialized, so both have to be set after
  // it.
  state.buildNumber = kClientBuildNumber;
  qv_current_instance = nullptr;
  qv_initialized = true;
}

void qv_shutdown() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  client_internal::ApiState& state = api();
  const bool outermost = ApiCallScope::Outermost();
  for (ClientInstance* instance : qv_instances) {
    if (outermost) {
      delete instance;
    } else {
      // Some caller up the stack still runs this instance's code: take it
      // down now, free it when that caller has returned.
      if (!instance->destroyed) instance->MarkDestroyed();
      // From here state.dropped owns the instance, since qv_instances is cleared below. The
      // outermost ApiCallScope deletes it.
      state.dropped.push_back(instance);
    }
  }
  qv_instances.clear();
  qv_current_instance = nullptr;
  qv_initialized = false;
  state.buildNumber = 0;
  // Lets a call that ran handlers notice a shutdown even when an init followed: from 3, a
  // handler's qv_shutdown and qv_init leave 5, while qv_initialized reads true again.
  ++state.generation;
}

// ---- instances --------------------------------------------------------------

int32_t qv_instance_create(const char* host, int32_t port) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  client_internal::ApiState& state = api();
  if (!qv_initialized) return QV_REASON_NOT_INITIALIZED;

  // Without a usable key-wrapping key no key exchange can succeed: say so
  // where the user looks, name the setting, and build nothing.
  {
    // Loaded only as a check; the key goes out of scope with this block and is not handed to the
    // instance.
    KeyWrapKey key;
    std::string error;
    if (!loadKeyWrapKey(key, error)) {
      errno = EINVAL;
      clientErrorSink().Report(EINVAL, error.c_str());
      return QV_REASON_ENCRYPTION_FAILED;
    }
  }

  uint32_t ipv4 = 0;
  // Resolved before the port is checked, so an unknown host with port 70000 reports the host
  // failure.
  if (!client_internal::ResolveHost(host, ipv4)) return QV_REASON_RESOLVE_FAILED;
  // No server listens outside the port range.
  if (port < 0 || port > 65535) return QV_REASON_SERVER_UNAVAILABLE;

  // Skipped during a poll or inside another API call, either of which may still be using a
  // destroyed instance. Such instances stay listed until a later create or a shutdown.
  if (!state.pollRunning && ApiCallScope::Outermost()) client_internal::FreeDestroyedInstances();
  // Taken after the frees, so it never names a freed instance.
  ClientInstance* const remembered = qv_current_instance;

  auto* instance = new ClientInstance();
  for (int slot = 0; slot < QV_EVENT_COUNT; ++slot)
    instance->SetEvent(slot, qv_default_events[slot]);
  std::copy(std::begin(qv_default_callbacks), std::end(qv_default_callbacks),
            instance->callbacks.begin());
  // Listed and made current before connecting, so handlers that run during the connect can already
  // use the API on this instance.
  qv_instances.push_back(instance);
  qv_current_instance = instance;

  // After a shutdown by a handler, remembered and instance are both dropped and soon freed.
  // Putting remembered back as current would then leave a dangling pointer, so a changed
  // generation returns without touching shared state.
  const uint64_t generation = state.generation;
  const int32_t reason = instance->ConnectUniverse(ipv4, static_cast<uint16_t>(port));
  // A handler run by a blocking connect may have shut the library down.
  if (generation != state.generation) return reason;

  // The failed instance stays in qv_instances, only marked destroyed, and is freed by a later
  // create or shutdown.
  if (reason != 0) {
    qv_current_instance = remembered;
    if (!instance->destroyed) instance->MarkDestroyed();
    return reason;
  }
  if (state.pollRunning) state.currentChanged = true;
  return 0;
}

// Frees nothing, so a handler may destroy the instance that is calling it. The current instance is
// marked and another live one takes its place.
void qv_instance_destroy() {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized) return;
  ClientInstance* const current = qv_current_instance;
  // Membership is tested before the destroyed flag, so a pointer that is no longer listed is not
  // dereferenced.
  if (current != nullptr && client_internal::InInstances(current) && !current->destroyed) {
    current->MarkDestroyed();
  }
  ClientInstance* next = nullptr;
  for (ClientInstance* instance : qv_instances) {
    // The last match wins, so the newest live instance becomes current: with A, B, C listed and C
    // destroyed, B follows. With none left, current becomes null.
    if (instance != current && !instance->destroyed) next = instance;
  }
  qv_current_instance = next;
}

// ---- events and callbacks ---------------------------------------------------

void qv_event_set(int32_t slot, QvEventHandler handler) {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized || slot < 0 || slot >= QV_EVENT_COUNT) return;
  qv_default_events[slot] = handler;
  // Applies to existing instances too, replacing their handler for this slot. Indexing with the
  // size read anew each turn stays valid even if the list changes during SetEvent.
  for (size_t i = 0; i < qv_instances.size(); ++i) qv_instances[i]->SetEvent(slot, handler);
}

void qv_callback_set(int32_t slot, QvCallbackHandler handler) {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized || slot < 0 || slot >= QV_CALLBACK_COUNT) return;
  qv_default_callbacks[slot] = handler;
  for (ClientInstance* instance : qv_instances) instance->callbacks[slot] = handler;
}

// ---- attributes -------------------------------------------------------------

int32_t qv_get_int(int32_t index) {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized || qv_current_instance == nullptr) return 0;
  return qv_current_instance->attributes.GetInt(index);
}

// Reason codes share the return value with the attribute, so a non-zero result does not by itself
// mean true. An Int attribute comes back as its full number, not reduced to 0 or 1.
int32_t qv_get_bool(int32_t index) {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized) return QV_REASON_NOT_INITIALIZED;
  if (qv_current_instance == nullptr) return QV_REASON_NO_INSTANCE;
  return qv_current_instance->attributes.GetInt(index);
}

// The pointer leads into the attribute's own storage. It is good only until that attribute is set
// again or the instance is freed, so callers should copy the text.
const char* qv_get_string(int32_t index) {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized || qv_current_instance == nullptr) return "";
  return qv_current_instance->attributes.GetString(index);
}

void qv_set_int(int32_t index, int32_t value) {
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized || qv_current_instance == nullptr) return;
  // Read-only is enforced here and not in AttributeTable::SetInt, which leaves library code able
  // to write those entries.
  if (!AttributeTable::IsValidIndex(index) || AttributeTable::IsReadOnly(index)) return;
  qv_current_instance->attributes.SetInt(index, value);
}

void qv_set_string(int32_t index, const char* text) {
  // Public limits: below what the table itself admits, so that a value set
  // by the application always fits the messages built from it.
  constexpr size_t kMaxPublicString = 255;
  constexpr size_t kMaxPublicLongString = 1000;
  std::lock_guard lock(qv_api_mutex());
  if (!qv_initialized || qv_current_instance == nullptr) return;
  if (!AttributeTable::IsValidIndex(index) || AttributeTable::IsReadOnly(index)) return;
  const char* value = text != nullptr ? text : "";
  // Counted in bytes without the terminator. A text over the limit is dropped whole, not cut: for
  // a String, 255 bytes are stored, while 256 leave the old value in place.
  const size_t length = std::strlen(value);
  const bool fits =
      (AttributeTable::IsType(index, AttributeType::String) && length <= kMaxPublicString) ||
      (AttributeTable::IsType(index, AttributeType::LongString) && length <= kMaxPublicLongString);
  if (fits) qv_current_instance->attributes.SetString(index, value);
}

// ---- requests ---------------------------------------------------------------

namespace client_internal {

// Call with the API mutex held. Returns 0 and sets instance, or returns a reason and leaves it
// untouched. Unlike the attribute getters, it refuses an instance marked destroyed.
int32_t CurrentForRequest(ClientInstance*& instance) {
  if (!qv_initialized) return QV_REASON_NOT_INITIALIZED;
  if (qv_current_instance == nullptr || qv_current_instance->destroyed) {
    return QV_REASON_NO_INSTANCE;
  }
  instance = qv_current_instance;
  return 0;
}

}  // namespace client_internal

using client_internal::CurrentForRequest;

int32_t qv_login() {
  std::lock_guard lock(qv_api_mutex());
  // Keeps the instance alive for the whole request: if a handler run inside it calls qv_shutdown,
  // the delete waits until this scope closes. The other requests that call into the instance do
  // the same.
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = CurrentForRequest(instance)) return reason;
  return instance->Login();
}

int32_t qv_enter(const char* world) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = CurrentForRequest(instance)) return reason;
  // Read at the moment of the call, so the application has to set QV_ENTER_GLOBAL before qv_enter.
  const bool global = instance->attributes.GetInt(QV_ENTER_GLOBAL) != 0;
  return instance->Enter(world, global);
}

int32_t qv_leave() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = CurrentForRequest(instance)) return reason;
  return instance->Leave(false);
}

int32_t qv_state_send() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = CurrentForRequest(instance)) return reason;
  return instance->SendState();
}

int32_t qv_telegram_journal(int32_t first, int32_t last) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = CurrentForRequest(instance)) return reason;
  return instance->RequestTelegramJournal(first, last);
}

int32_t qv_gateway_set(const char* /*host*/) {
  std::lock_guard lock(qv_api_mutex());
  ClientInstance* instance = nullptr;
  // The state checks come first, so a missing init or instance is reported ahead of the fixed
  // gateway reason. No ApiCallScope is needed, as no instance code runs.
  if (const int32_t reason = CurrentForRequest(instance)) return reason;
  // Gateway mode is not built; every connection goes straight to its server.
  return QV_REASON_GATEWAY_RESOLVE_FAILED;
}
