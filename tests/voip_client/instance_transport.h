// The client library as the channel client sees it from one of several
// instances in one process: each call runs with that instance current.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "voip_client/channel_transport.h"

namespace channel_test {

class InstanceTransport : public ChannelTransport {
 public:
  explicit InstanceTransport(ClientInstance* instance) : m_instance(instance) {}

  // Runs f with the instance current.
  template <class F>
  auto on(F f) {
    std::lock_guard lock(qv_api_mutex());
    ClientInstance* const saved = qv_current_instance;
    qv_current_instance = m_instance;
    auto result = f();
    qv_current_instance = saved;
    return result;
  }

  int32_t sendData(const uint8_t* data, int32_t length) override {
    return on([&] { return clientLibraryTransport().sendData(data, length); });
  }
  bool receivedData(std::vector<uint8_t>& out) override {
    return on([&] { return clientLibraryTransport().receivedData(out); });
  }
  int32_t sessionNumber() override {
    return on([] { return clientLibraryTransport().sessionNumber(); });
  }
  bool voipcastConnected() override {
    return on([] { return clientLibraryTransport().voipcastConnected(); });
  }
  std::string voipcastHost() override {
    return on([] { return clientLibraryTransport().voipcastHost(); });
  }
  int32_t voipcastPort() override {
    return on([] { return clientLibraryTransport().voipcastPort(); });
  }
  void sendVoipRights() override {
    on([] {
      clientLibraryTransport().sendVoipRights();
      return 0;
    });
  }

 private:
  ClientInstance* m_instance;
};

}  // namespace channel_test
