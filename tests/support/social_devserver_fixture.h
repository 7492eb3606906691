// Several clients of one process against an in-process development server
// with the login roles and the social features (transfer and voice-cast
// roles, telegrams, contacts, chat, lists), on loopback with ephemeral ports.
//
// Every event and callback of interest is recorded with the name of the
// instance it fired for and a snapshot of the attributes its message
// filled, so a test can read what each client saw after the fact. The
// requests are used in their callback form; nothing blocks. The library
// runs on the real monotonic clock unless a test switches to a manual one
// (SwitchToManualClock) to skip retry times.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_instance.h"
#include "client/clock.h"
#include "client/qv_api.h"
#include "devserver/dev_server.h"
#include "devserver/login_roles.h"
#include "devserver/social_roles.h"
#include "net/message_types.h"
#include "tests/support/dev_server_fixture.h"

namespace social_devserver_test {

// One fired event ("E16") or callback ("C28", with its reason) of one
// instance, with the attributes that came with it.
struct Shot {
  std::string who;
  std::string what;
  int32_t reason = 0;
  std::map<int, int32_t> ints;
  std::map<int, std::string> texts;
  std::vector<uint8_t> data;

  int32_t Int(int attribute) const {
    auto it = ints.find(attribute);
    return it == ints.end() ? -999 : it->second;
  }
  std::string Text(int attribute) const {
    auto it = texts.find(attribute);
    return it == texts.end() ? "(unset)" : it->second;
  }
};

inline std::vector<Shot>& Shots() {
  static std::vector<Shot> shots;
  return shots;
}
inline std::map<const ClientInstance*, std::string>& Names() {
  static std::map<const ClientInstance*, std::string> names;
  return names;
}
// Runs after each shot is recorded, inside the handler (lock held).
inline std::function<void(const Shot&)>& OnShot() {
  static std::function<void(const Shot&)> hook;
  return hook;
}
// Set: a world-attributes event names the room's voice-cast server, as the
// application does.
inline bool& FollowVoipcastHost() {
  static bool follow = false;
  return follow;
}

struct SnapshotSpec {
  std::vector<int> ints;
  std::vector<int> texts;
  bool voipData = false;
};

inline SnapshotSpec SpecOf(const std::string& what) {
  static const std::map<std::string, SnapshotSpec> kSpecs = {
      {"E6",
       {{QV_CHAT_TYPE, QV_CHAT_CHANNEL, QV_CHAT_SESSION, QV_CHAT_CITIZEN},
        {QV_CHAT_MESSAGE, QV_AVATAR_NAME}}},
      {"E12",
       {{QV_WORLDLIST_STATUS, QV_WORLDLIST_RATING, QV_WORLDLIST_USERS}, {QV_WORLDLIST_NAME}}},
      {"E15",
       {{QV_CONTACT_NUMBER, QV_CONTACT_STATE, QV_CONTACT_OPTIONS, QV_CONTACT_MORE},
        {QV_CONTACT_NAME, QV_CONTACT_WORLD}}},
      {"E16",
       {{QV_TELEGRAM_SENT, QV_TELEGRAM_STATUS, QV_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_TO_NUMBER,
         QV_TELEGRAM_MORE},
        {QV_TELEGRAM_FROM, QV_TELEGRAM_TEXT}}},
      {"E33",
       {{QV_USERLIST_CITIZEN, QV_USERLIST_ID, QV_USERLIST_STATE},
        {QV_USERLIST_NAME, QV_USERLIST_WORLD}}},
      {"E34", {{}, {}, true}},
      {"E66",
       {{QV_TELEGRAM_SENT, QV_TELEGRAM_STATUS, QV_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_TO_NUMBER},
        {QV_TELEGRAM_FROM, QV_TELEGRAM_TEXT}}},
      {"E67", {{QV_TELEGRAM_JOURNAL_START, QV_TELEGRAM_JOURNAL_END}, {}}},
      {"C9", {{QV_WORLDLIST_MORE}, {}}},
      {"C28", {{QV_TELEGRAM_SENT, QV_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_TO_NUMBER}, {}}},
      {"C34", {{QV_USERLIST_MORE}, {}}},
  };
  auto it = kSpecs.find(what);
  return it == kSpecs.end() ? SnapshotSpec{} : it->second;
}

inline void Record(const std::string& what, int32_t reason) {
  Shot shot;
  ClientInstance* instance = qv_current_instance;
  auto name = Names().find(instance);
  shot.who = name != Names().end() ? name->second : "?";
  shot.what = what;
  shot.reason = reason;
  const SnapshotSpec spec = SpecOf(what);
  for (int a : spec.ints) shot.ints[a] = qv_get_int(a);
  for (int a : spec.texts) shot.texts[a] = qv_get_string(a);
  if (spec.voipData && instance != nullptr) {
    const std::span<const uint8_t> data = instance->attributes.GetData(QV_VOIP_DATA);
    shot.data.assign(data.begin(), data.end());
  }
  if (what == "E11" && FollowVoipcastHost()) {
    qv_voipcast_server_set(qv_get_string(QV_WORLD_VOIPCAST_HOST),
                           qv_get_int(QV_WORLD_VOIPCAST_PORT));
  }
  Shots().push_back(shot);
  if (OnShot()) OnShot()(Shots().back());
}

template <int Slot>
void RecordEvent() {
  Record("E" + std::to_string(Slot), 0);
}
template <int Slot>
void RecordCallback(int32_t reason) {
  Record("C" + std::to_string(Slot), reason);
}

class SocialDevServerTest : public client_test::DevServerFixture {
 protected:
  // Citizens ann 1000, bob 1001, cid 1002; worlds Lobby, Hall, Garden,
  // Attic, Cellar.
  static constexpr int32_t kAnn = 1000;
  static constexpr int32_t kBob = 1001;
  static constexpr int32_t kCid = 1002;

  void SetUp() override {
    Shots().clear();
    Names().clear();
    OnShot() = nullptr;
    FollowVoipcastHost() = false;
    DevServerOptions options;
    options.users = Users();
    options.worlds = {"Lobby", "Hall", "Garden", "Attic", "Cellar"};
    StartServer(options, [this] { m_social = installSocialRoles(*m_server, m_login, Options()); });
    if (HasFatalFailure()) return;
    InstallHandlers();
  }

  void TearDown() override {
    OnShot() = nullptr;
    FollowVoipcastHost() = false;
    DevServerFixture::TearDown();
  }

  virtual SocialOptions Options() { return SocialOptions{}; }
  // The accounts; a fixture may add its own after these three.
  virtual std::vector<DevUser> Users() {
    return {{"ann", "annpass"}, {"bob", "bobpass"}, {"cid", "cidpass"}};
  }

  static void InstallHandlers() {
    qv_callback_set(QV_CALLBACK_CREATE, &RecordCallback<QV_CALLBACK_CREATE>);
    qv_callback_set(QV_CALLBACK_LOGIN, &RecordCallback<QV_CALLBACK_LOGIN>);
    qv_callback_set(QV_CALLBACK_ENTER, &RecordCallback<QV_CALLBACK_ENTER>);
    qv_callback_set(QV_CALLBACK_WORLD_LIST, &RecordCallback<QV_CALLBACK_WORLD_LIST>);
    qv_callback_set(QV_CALLBACK_CONTACT_ADD, &RecordCallback<QV_CALLBACK_CONTACT_ADD>);
    qv_callback_set(QV_CALLBACK_TELEGRAM_RESULT, &RecordCallback<QV_CALLBACK_TELEGRAM_RESULT>);
    qv_callback_set(QV_CALLBACK_USER_LIST, &RecordCallback<QV_CALLBACK_USER_LIST>);
    qv_callback_set(QV_CALLBACK_XFER_LOGIN, &RecordCallback<QV_CALLBACK_XFER_LOGIN>);
    qv_callback_set(QV_CALLBACK_TELEGRAM_STATUS, &RecordCallback<QV_CALLBACK_TELEGRAM_STATUS>);
    qv_event_set(QV_EVENT_CHAT, &RecordEvent<QV_EVENT_CHAT>);
    qv_event_set(QV_EVENT_WORLD_ATTRIBUTES, &RecordEvent<QV_EVENT_WORLD_ATTRIBUTES>);
    qv_event_set(QV_EVENT_WORLDLIST_ENTRY, &RecordEvent<QV_EVENT_WORLDLIST_ENTRY>);
    qv_event_set(QV_EVENT_CONTACT_STATE, &RecordEvent<QV_EVENT_CONTACT_STATE>);
    qv_event_set(QV_EVENT_TELEGRAM, &RecordEvent<QV_EVENT_TELEGRAM>);
    qv_event_set(QV_EVENT_USERLIST_ENTRY, &RecordEvent<QV_EVENT_USERLIST_ENTRY>);
    qv_event_set(QV_EVENT_VOIP_DATA, &RecordEvent<QV_EVENT_VOIP_DATA>);
    qv_event_set(QV_EVENT_TELEGRAM_NOTIFY, &RecordEvent<QV_EVENT_TELEGRAM_NOTIFY>);
    qv_event_set(QV_EVENT_TELEGRAM_JOURNAL_ITEM, &RecordEvent<QV_EVENT_TELEGRAM_JOURNAL_ITEM>);
    qv_event_set(QV_EVENT_TELEGRAM_JOURNAL_RANGE, &RecordEvent<QV_EVENT_TELEGRAM_JOURNAL_RANGE>);
    qv_event_set(QV_EVENT_UNIVERSE_DISCONNECT, &RecordEvent<QV_EVENT_UNIVERSE_DISCONNECT>);
    qv_event_set(QV_EVENT_WORLD_DISCONNECT, &RecordEvent<QV_EVENT_WORLD_DISCONNECT>);
  }

  // ---- the record -----------------------------------------------------------

  static std::vector<Shot> ShotsOf(const std::string& who, const std::string& what) {
    std::vector<Shot> out;
    for (const Shot& s : Shots()) {
      if (s.who == who && s.what == what) out.push_back(s);
    }
    return out;
  }
  static size_t Count(const std::string& who, const std::string& what) {
    return ShotsOf(who, what).size();
  }

  static bool PumpUntilShot(const std::string& who, const std::string& what, size_t count = 1) {
    return PumpUntil([&] { return Count(who, what) >= count; });
  }

  // ---- clients --------------------------------------------------------------

  // Makes instance current, for the next API calls.
  static void Use(ClientInstance* instance) {
    std::lock_guard lock(qv_api_mutex());
    qv_current_instance = instance;
  }

  // A new instance named who, logged in with name and password.
  ClientInstance* LogIn(const std::string& who, const char* name, const char* password) {
    if (qv_instance_create("127.0.0.1", universePort()) != 0) return nullptr;
    ClientInstance* instance = qv_current_instance;
    Names()[instance] = who;
    if (!PumpUntilShot(who, "C0")) return nullptr;
    Use(instance);
    qv_set_string(QV_LOGIN_NAME, name);
    qv_set_string(QV_LOGIN_PASSWORD, password);
    if (qv_login() != 0) return nullptr;
    if (!PumpUntilShot(who, "C1")) return nullptr;
    if (ShotsOf(who, "C1").back().reason != 0) return nullptr;
    return instance;
  }

  bool Enter(ClientInstance* instance, const char* world) {
    const std::string& who = Names()[instance];
    const size_t before = Count(who, "C2");
    Use(instance);
    if (qv_enter(world) != 0) return false;
    if (!PumpUntilShot(who, "C2", before + 1)) return false;
    return ShotsOf(who, "C2").back().reason == 0;
  }

  // Sends a message the application builds itself, on a connection of
  // instance, as the application does: under the library lock.
  static int SendOn(ClientInstance* instance, ConnectionKind conn, ProtocolMessage& message) {
    std::lock_guard lock(qv_api_mutex());
    return ReasonOfSend(instance->Connection(conn)->Send(message));
  }

  static int32_t SessionOf(ClientInstance* instance) {
    std::lock_guard lock(qv_api_mutex());
    return instance->universe.loginState().sessionNumber;
  }

  // Runs fn on the server's loop thread.
  void OnServer(const std::function<void(SocialRoles&)>& fn) {
    m_server->call([&] { fn(*m_social); });
  }

  // From now on the library runs on a manual clock that continues the
  // monotonic one, so a test can skip the voice-cast retry time.
  void SwitchToManualClock() {
    std::lock_guard lock(qv_api_mutex());
    m_manualClock = std::make_unique<ManualClock>(clientClock().NowMillis());
    setClientClock(m_manualClock.get());
  }
  void AdvanceSeconds(int64_t seconds) {
    std::lock_guard lock(qv_api_mutex());
    m_manualClock->AdvanceSeconds(seconds);
  }

  std::unique_ptr<ManualClock> m_manualClock;
  std::shared_ptr<SocialRoles> m_social;
};

}  // namespace social_devserver_test
