// Channel clients on one development server, each with its own instance of
// the client library and a voice engine of the test's choice; one thread
// polls the library as the session thread does, while the test's own
// thread acts as the user interface.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "client/client_instance.h"
#include "tests/support/social_devserver_fixture.h"
#include "tests/voip_client/channel_fakes.h"
#include "tests/voip_client/instance_transport.h"
#include "voip_client/channel_client.h"

namespace channel_test {

// QV_EVENT_VOIP_DATA goes to the client of the instance it fired for.
inline std::map<const ClientInstance*, ChannelClient*>& ChannelClients() {
  static std::map<const ClientInstance*, ChannelClient*> clients;
  return clients;
}

inline void DispatchChannelData() {
  auto it = ChannelClients().find(qv_current_instance);
  if (it != ChannelClients().end()) it->second->onChannelData();
}

// One member: its instance's transport, a voice engine and its channel
// client.
template <class Voice = FakeVoice>
struct ChannelMember {
  ChannelMember(ClientInstance* instance, std::string name)
      : transport(instance), client(transport, voice, Host(std::move(name))) {
    ChannelClients()[instance] = &client;
  }
  ~ChannelMember() {
    for (auto it = ChannelClients().begin(); it != ChannelClients().end();) {
      it = it->second == &client ? ChannelClients().erase(it) : std::next(it);
    }
  }
  static ChannelHost Host(std::string name) {
    ChannelHost host;
    host.ownName = [name] { return name; };
    return host;
  }
  int32_t StateOf(int32_t id) const { return client.voices().voiceState(id).value_or(-99); }
  bool Joined() const { return client.core().state == CHANNEL_JOINED; }

  InstanceTransport transport;
  Voice voice;
  ChannelClient client;
};

class ChannelDevServerTest : public social_devserver_test::SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    if (HasFatalFailure()) return;
    social_devserver_test::FollowVoipcastHost() = true;
    qv_event_set(QV_EVENT_VOIP_DATA, &DispatchChannelData);
  }

  // From here on the library is polled on a thread of its own, in 8 ms
  // windows as the session thread polls it, and this thread only waits.
  void StartSessionThread() {
    quit = false;
    session = std::thread([this] {
      while (!quit) {
        {
          std::lock_guard lock(qv_api_mutex());
          const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
          do qv_poll();
          while (std::chrono::steady_clock::now() < end);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void StopSessionThread() {
    quit = true;
    if (session.joinable()) session.join();
  }
  static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  std::atomic<bool> quit{false};
  std::thread session;
};

}  // namespace channel_test
