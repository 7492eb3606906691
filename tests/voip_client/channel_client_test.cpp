// The channel client against a fake transport and voice engine: the send
// path, the receive checks and dispatch, the join sequence, the tick, the
// lifecycle, the talk procedures and the receipt steps.
#include "voip_client/channel_client.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "tests/voip_client/channel_fakes.h"
#include "voip_client/channel_records.h"

namespace {

using channel_test::FakeTransport;
using channel_test::FakeVoice;
using channel_test::Msg;
using channel_test::Sent;

constexpr int32_t kOwn = 5;
constexpr int32_t kAnn = 6;
constexpr int32_t kBob = 7;
constexpr int32_t kChannel = 3;
// The broadcast right is left out; the tests that broadcast add kPermitBroadcast themselves.
constexpr int32_t kAllRights = talk::kPermitPrivate | talk::kPermitChannel | talk::kPermitFloor;

class Channel : public ::testing::Test {
 protected:
  // The host hooks record into the fixture: hostCalls keeps the order of the session calls,
  // threadRuns their net effect, and room stands in for the stored room name that the client
  // compares on session info.
  void SetUp() override {
    host.startSessionThread = [this] {
      hostCalls.push_back("start thread");
      threadRuns = true;
    };
    host.stopSessionThread = [this] {
      hostCalls.push_back("stop session");
      threadRuns = false;
    };
    host.setCurrentRoomName = [this](const std::string& name) { room = name; };
    host.currentRoomName = [this] { return room; };
    host.ownName = [this] { return ownName; };
    host.settings = [] { return ChannelSettings{"Speakers", "Mic", 0.5f, 1.5f}; };
    client = std::make_unique<ChannelClient>(transport, voice, host, &clock);
    transport.session = kOwn;
  }

  // Hands a well-formed message straight to the dispatcher, past the transport's data attribute
  // that onChannelData reads.
  void Receive(uint8_t kind, int32_t code = 0, int32_t id = 0, int32_t value = 0,
               std::string_view payload = {}) {
    client->handleChannelData(Msg(kind, code, id, value, payload));
  }

  // Started and joined to channel 3 with the own member and, by default,
  // Ann in it; the room offers every mode.
  void Joined(std::string members = "5=16~Me;6=16~Ann;", int32_t rights = kAllRights,
              int32_t roomFlags = 1) {
    // The order matters. The address and voipcastUp are set before the acceptance, because the
    // join connects the voice link at once. The room list precedes the member list, so the room's
    // capabilities are known when the own member's record arrives.
    client->channelStart();
    transport.host = "127.0.0.1";
    transport.port = 7000;
    transport.voipcastUp = true;
    Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, rights);
    Receive(CH_KIND_SESSION_INFO, rights, kChannel, kOwn);
    // A room record reads id=count|flags|...~name, so this is Lobby with two members and the flags
    // under test, followed by Hall, which the own member is not in.
    Receive(CH_KIND_ROOM_LIST, 0, 0, 0,
            "3=2|" + std::to_string(roomFlags) + "|0~Lobby;4=0|0|0~Hall;");
    Receive(CH_KIND_MEMBER_LIST, 0, 0, 0, members);
    // Drops what the join itself sent, so a test sees just the messages it causes.
    transport.Take();
  }

  // The value -99 means that no state is kept for the id, as for a member that has left.
  int32_t Shown(int32_t id) const { return client->voices().voiceState(id).value_or(-99); }
  int32_t Mode() const { return client->talk().talkMode; }

  std::vector<std::string> hostCalls;
  bool threadRuns = false;
  std::string room;
  std::string ownName = "Me";
  ChannelHost host;
  FakeTransport transport;
  FakeVoice voice;
  ManualClock clock;
  // Declared last and therefore destroyed first: the client works on the transport, voice and
  // clock above.
  std::unique_ptr<ChannelClient> client;
};

// Builds the expected form of a control message. The value names the receiver by its sign: -3 is
// channel 3, while 6 is the member with that id.
Sent Control(int32_t code, int32_t id, int32_t value, std::string payload = "") {
  return {CH_KIND_PEER_CONTROL, code, id, value, std::move(payload)};
}

// ===== send =====

TEST_F(Channel, SendRefusesOversizeAndUnstartedAndReportsTheLibrary) {
  std::vector<uint8_t> payload(channel_wire::kMaxPayload + 1, 7);
  EXPECT_EQ(client->sendChannelMessage(CH_KIND_VIDEO_CHUNK, 0, 1, 0, 10, payload.data()), -2)
      << "before start";
  client->channelStart();
  // The largest payload that passes: 64980 bytes and the 20 of the header make the 65000 that is
  // returned. One byte more is refused in the next call.
  EXPECT_EQ(client->sendChannelMessage(CH_KIND_VIDEO_CHUNK, 0, 1, 0, 64980, payload.data()), 65000);
  EXPECT_EQ(client->sendChannelMessage(CH_KIND_VIDEO_CHUNK, 0, 1, 0, 64981, payload.data()), -2);
  // A null payload is refused when the length is not 0; with length 0, as in the following call,
  // it is accepted.
  EXPECT_EQ(client->sendChannelMessage(CH_KIND_VIDEO_CHUNK, 0, 1, 0, 5, nullptr), -2);
  // The library's error code comes back negated, 439 as -439, which keeps it apart from the
  // client's own -2.
  transport.sendResult = 439;
  EXPECT_EQ(client->sendChannelMessage(CH_KIND_PEER_CONTROL, 1, 2, 3, 0, nullptr), -439);
  transport.sendResult = 0;
  // The failed send counts in sendCalls but is not kept in sent, so one message is recorded here.
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.lengths[0], 65000);
  EXPECT_EQ(transport.sent[0].payload.size(), 64980u);
  client->channelStop();
  EXPECT_EQ(client->sendChannelMessage(CH_KIND_PEER_CONTROL, 1, 2, 3, 0, nullptr), -2);
  // Of the six calls two reached the library, the full-size one and the one that failed with 439.
  // The refusals with -2 happen before it.
  EXPECT_EQ(transport.sendCalls, 2);
}

// ===== receive =====

// What a dispatched message could have changed.
struct Fingerprint {
  int32_t joinParameter, permissions, state, channel;
  size_t sent, routed, videos;
  bool operator==(const Fingerprint&) const = default;
};

// Each blob goes through onChannelData, and a fingerprint taken before and after tells whether it
// was dispatched. A message that is refused must leave every field of it as it was.
TEST_F(Channel, ReceiveRefusesMalformedBlobsWithoutReadingPastThem) {
  Joined();
  auto print = [&] {
    return Fingerprint{client->core().joinParameter, client->talk().talkPermissions,
                       client->core().state,         client->core().channelId,
                       transport.sent.size(),        voice.voiceFrom.size(),
                       voice.videoTimes.size()};
  };
  // Overwrites the length fields of a copy: the total at offset 0 and the payload length at offset
  // 16, both 16-bit little-endian. A negative argument leaves its field alone.
  auto withLengths = [](std::vector<uint8_t> blob, int total, int payload) {
    if (total >= 0) StoreLe16(blob.data(), static_cast<uint16_t>(total));
    if (payload >= 0) StoreLe16(blob.data() + 16, static_cast<uint16_t>(payload));
    return blob;
  };
  const std::vector<uint8_t> param = Msg(CH_KIND_JOIN_PARAM, 77);
  const std::vector<uint8_t> voiceData = Msg(CH_KIND_VOICE_DATA, 0, kAnn, 0, "opus");
  std::vector<uint8_t> oversize = Msg(CH_KIND_VOICE_DATA, 0, kAnn, 0);
  oversize.resize(65021, 1);
  // The lengths miss by one where they can. The voice blob has 24 bytes, 20 of header and 4 of
  // payload, so a total of 23 and payloads of 3 and 5 are wrong; the join parameter is a bare
  // header, so a total of 21 lies one past its end.
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    bool dispatched;
  } cases[] = {
      {"valid join parameter", param, true},
      {"valid voice data", voiceData, true},
      {"empty blob", {}, false},
      {"short header", std::vector<uint8_t>(param.begin(), param.begin() + 19), false},
      {"total beyond the blob", withLengths(param, 21, -1), false},
      {"total short of the blob", withLengths(voiceData, 23, -1), false},
      {"payload beyond the blob", withLengths(voiceData, -1, 5), false},
      {"payload beyond the total", withLengths(voiceData, -1, 65000), false},
      {"payload short of the total", withLengths(voiceData, -1, 3), false},
      {"oversize blob", oversize, false},
      {"oversize payload field", withLengths(param, -1, 64981), false},
      {"unknown kind 2", Msg(2, 77), false},
      {"unknown kind 0xFF", Msg(0xFF, 77), false},
      {"own kind join", Msg(CH_KIND_JOIN, 77, kAnn, -3, "x"), false},
      {"own kind version", Msg(CH_KIND_CLIENT_VERSION, 77, kAnn), false},
      {"reserved code 132", Msg(CH_KIND_PEER_CONTROL, 132, kAnn, -3), false},
      {"kind 17 code 2", Msg(CH_KIND_SERVER_REPLY, 2, kAnn), false},
      {"kind 18 code 148", Msg(CH_KIND_SERVER_STATUS, CH_CODE_CALL_REQUEST, kAnn), false},
  };
  for (const Case& c : cases) {
    const Fingerprint before = print();
    // Exactly the blob's bytes, on the heap: a read past them is an ASan error.
    transport.hasData = true;
    transport.data = c.blob;
    transport.data.shrink_to_fit();
    client->onChannelData();
    const bool changed = !(print() == before);
    EXPECT_EQ(changed, c.dispatched) << c.what;
    // Puts the join parameter back to 64. Without this it would stay 77 after the first case, and
    // a wrongly dispatched message carrying 77 again would change nothing that the fingerprint
    // shows.
    if (c.dispatched) client->handleChannelData(Msg(CH_KIND_JOIN_PARAM, 64));
  }
  EXPECT_TRUE(transport.malformed.empty());
}

TEST_F(Channel, NoDataAttributeDoesNothing) {
  client->channelStart();
  transport.hasData = false;
  client->onChannelData();
  // 64 is the value channelStart leaves, so no message has replaced it.
  EXPECT_EQ(client->core().joinParameter, 64);
}

TEST_F(Channel, MediaComeOnlyFromJoinedUnmutedMembers) {
  Joined("5=16~Me;6=16~Ann;7=16~Bob;");
  client->muteChannelUser(kBob);
  // A video payload begins with an 8-byte time. Seven bytes are too few and are dropped, while
  // exactly eight are a chunk of length 0 that still goes through. Id 100002 is one above the
  // highest member id that private talk accepts.
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    size_t voices, videos;
  } cases[] = {
      {"voice from Ann", Msg(CH_KIND_VOICE_DATA, 64, kAnn, 0, "opus"), 1, 0},
      {"voice from muted Bob", Msg(CH_KIND_VOICE_DATA, 64, kBob, 0, "opus"), 0, 0},
      {"voice from id 0", Msg(CH_KIND_VOICE_DATA, 64, 0, 0, "opus"), 0, 0},
      {"voice from id 100002", Msg(CH_KIND_VOICE_DATA, 64, 100002, 0, "opus"), 0, 0},
      {"video of 7 bytes", Msg(CH_KIND_VIDEO_CHUNK, 65, kAnn, 0, "1234567"), 0, 0},
      {"empty final chunk", Msg(CH_KIND_VIDEO_CHUNK, 65, kAnn, 0, "12345678"), 0, 1},
      {"video from muted Bob", Msg(CH_KIND_VIDEO_CHUNK, 65, kBob, 0, "12345678xyz"), 0, 0},
  };
  for (const Case& c : cases) {
    // The fakes collect over the whole test, so their records are emptied to make the counts
    // belong to one case.
    voice.voiceFrom.clear();
    voice.videoTimes.clear();
    voice.videoLengths.clear();
    // Switched off before each case, because an accepted voice message is expected to switch
    // playback on and a refused one to leave it.
    voice.playback = false;
    client->handleChannelData(c.blob);
    EXPECT_EQ(voice.voiceFrom.size(), c.voices) << c.what;
    EXPECT_EQ(voice.playback.load(), c.voices == 1) << c.what;
    EXPECT_EQ(voice.videoTimes.size(), c.videos) << c.what;
    if (c.videos == 1) {
      // The time is read from the payload's first eight bytes in little-endian order, and the
      // length handed on no longer includes them.
      EXPECT_EQ(voice.videoTimes[0], LoadLe64(reinterpret_cast<const uint8_t*>("12345678")));
      EXPECT_EQ(voice.videoLengths[0], 0u);
      EXPECT_EQ(voice.videoFrom[0], kAnn);
    }
  }
  EXPECT_TRUE(client->talk().remoteTalking);

  // Alone in the channel nothing is played.
  Receive(CH_KIND_MEMBERS_LEFT, 0, 0, 0, "6=16~Ann;7=16~Bob;");
  voice.voiceFrom.clear();
  Receive(CH_KIND_VOICE_DATA, 64, kAnn, 0, "opus");
  EXPECT_TRUE(voice.voiceFrom.empty());
}

// Ann is in the member list here, but the server has not accepted the join, so membership alone
// does not let voice through.
TEST_F(Channel, MediaAreDroppedBeforeTheJoin) {
  client->channelStart();
  Receive(CH_KIND_MEMBER_LIST, 0, 0, 0, "5=16~Me;6=16~Ann;");
  Receive(CH_KIND_VOICE_DATA, 64, kAnn, 0, "opus");
  EXPECT_TRUE(voice.voiceFrom.empty());
}

// The last field of session info names the session it is meant for. With another id the whole
// message is ignored, both the rights 0x1F and channel 9.
TEST_F(Channel, SessionInfoForAnotherSessionChangesNothing) {
  Joined();
  Receive(CH_KIND_SESSION_INFO, 0x1F, 9, kOwn + 1);
  EXPECT_EQ(client->core().channelId, kChannel);
  EXPECT_EQ(client->talk().talkPermissions, kAllRights);
}

TEST_F(Channel, SessionInfoMovesTheLinkAndANewRoomResetsTheTalkChoice) {
  Joined();
  ASSERT_EQ(voice.channelId, kChannel);
  ASSERT_EQ(Mode(), TALK_CHANNEL);
  // Same room, another channel: the receivers' filter follows at once.
  Receive(CH_KIND_SESSION_INFO, kAllRights, -9, kOwn);
  EXPECT_EQ(client->core().channelId, 9);
  EXPECT_EQ(voice.channelId, 9);
  EXPECT_EQ(voice.senderId, kOwn);
  EXPECT_EQ(Mode(), TALK_CHANNEL);
  // The room name counts as a whole and without regard to case.
  room = "rARIDIVUR";
  Receive(CH_KIND_SESSION_INFO, kAllRights, 9, kOwn);
  EXPECT_EQ(Mode(), TALK_CHANNEL);
  room = "RARidivur with a name longer than thirty-one characters";
  Receive(CH_KIND_SESSION_INFO, kAllRights, 9, kOwn);
  EXPECT_EQ(Mode(), TALK_NONE);
  EXPECT_EQ(client->talk().roomCapabilities, 0);
  client->chooseTalkMode(TALK_CHANNEL);
  // The name grows by one letter at its very end, so a comparison that stops early would take the
  // two rooms for the same one.
  room = "RARidivur with a name longer than thirty-one charactersX";
  Receive(CH_KIND_SESSION_INFO, kAllRights, 9, kOwn);
  EXPECT_EQ(Mode(), TALK_NONE) << "names equal in their first 31 characters differ";
  // INT_MIN as a channel id.
  Receive(CH_KIND_SESSION_INFO, kAllRights, INT32_MIN, kOwn);
  EXPECT_EQ(client->core().channelId, INT32_MAX);
}

// 0x41 and 0x40 differ in the lowest bit, and that bit turns the separate streams on. 0x10 does so
// as well, and a list with neither bit turns them off again.
TEST_F(Channel, RoomListCodeChoosesPerSpeakerStreams) {
  client->channelStart();
  Receive(CH_KIND_ROOM_LIST, 0x41, 0, 0, "");
  EXPECT_TRUE(voice.perSpeaker);
  Receive(CH_KIND_ROOM_LIST, 0x40, 0, 0, "");
  EXPECT_FALSE(voice.perSpeaker);
  Receive(CH_KIND_ROOM_LIST_UPDATE, 0x10, 0, 0, "");
  EXPECT_TRUE(voice.perSpeaker);
}

// ===== join =====

TEST_F(Channel, JoinSendsVersionAndJoinThenBringsTheLinkUp) {
  client->channelStart();
  transport.host = "voice.example";
  transport.port = 7000;
  transport.voipcastUp = true;
  // Session info comes before the acceptance here, so the join can already carry channel 3 as -3.
  // The parameter 80 replaces the default 64 and travels as the join's code.
  Receive(CH_KIND_SESSION_INFO, kAllRights, kChannel, kOwn);
  Receive(CH_KIND_JOIN_PARAM, 80);
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kAllRights);
  // The version must go out before the join. The name is sent with its terminating zero, which is
  // why the expected string is built with an explicit length of 3; without it the constructor
  // would stop at the zero.
  EXPECT_EQ(transport.Take(),
            (std::vector<Sent>{{CH_KIND_CLIENT_VERSION, 0x0500001A, kOwn, 0, ""},
                               {CH_KIND_JOIN, 80, kOwn, -kChannel, std::string("Me\0", 3)}}));
  EXPECT_EQ(client->core().state, CHANNEL_JOINED);
  EXPECT_EQ(transport.rightsSent, 1);
  EXPECT_EQ(voice.calls.back(), "connect voice.example:7000");
  EXPECT_EQ(voice.senderId, kOwn);
  EXPECT_EQ(voice.channelId, kChannel);
  EXPECT_TRUE(voice.keepAliveNow);
  EXPECT_TRUE(client->talk().talkModeStale);
  // A repeated acceptance joins again, without a second rights message.
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kAllRights);
  EXPECT_EQ(transport.Take().size(), 2u);
  // The rights message went out with the first acceptance, so its count stays at 1 while version
  // and join are sent a second time.
  EXPECT_EQ(transport.rightsSent, 1);
}

TEST_F(Channel, JoinStopsWhenTheVersionCannotBeSent) {
  client->channelStart();
  // failures holds one result per send, taken in order; here the first send, the version, fails.
  transport.failures = {439};
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kAllRights);
  EXPECT_TRUE(transport.Take().empty()) << "no join follows";
  EXPECT_EQ(transport.sendCalls, 1);
  EXPECT_EQ(client->core().state, CHANNEL_IDLE);
  EXPECT_FALSE(voice.linkUp);
  // Rights and own id are taken before the sends.
  EXPECT_EQ(client->talk().talkPermissions, kAllRights);
  EXPECT_EQ(client->core().ownSessionId, kOwn);

  // The join itself failing leaves the state too; the next acceptance works.
  transport.failures = {0, 439};
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kAllRights);
  EXPECT_EQ(client->core().state, CHANNEL_IDLE);
  transport.Take();
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kAllRights);
  EXPECT_EQ(client->core().state, CHANNEL_JOINED);
  // Without a voice-cast connection the link stays down.
  EXPECT_FALSE(voice.linkUp);
  EXPECT_EQ(transport.rightsSent, 0);
}

// An acceptance that reaches a client before channelStart must not put it into the joined state.
TEST_F(Channel, JoinBeforeStartSendsNothing) {
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kAllRights);
  EXPECT_EQ(transport.sendCalls, 0);
  EXPECT_EQ(client->core().state, CHANNEL_IDLE);
}

// Both codes lead to CHANNEL_IDLE, not to CHANNEL_STOPPED, which channelStop sets. Each pass joins
// again, so the second code also finds a joined channel.
TEST_F(Channel, ServerStatusOneOr252EndsTheChannel) {
  for (int32_t code : {CH_CODE_ACCEPTED, CH_CODE_CLOSED}) {
    Joined();
    Receive(CH_KIND_SERVER_STATUS, code);
    EXPECT_EQ(client->core().state, CHANNEL_IDLE) << code;
  }
}

// ===== lifecycle and tick =====

TEST_F(Channel, StartRunsTheSessionAndTheEngineWithTheStoredSettings) {
  room = "Hall";
  EXPECT_EQ(client->channelStart(), 0);
  // The old session is stopped before the new thread starts, even on the first start, so a
  // repeated start cannot leave two threads running.
  EXPECT_EQ(hostCalls, (std::vector<std::string>{"stop session", "start thread"}));
  // A start replaces the stored name, Hall, with the default room.
  EXPECT_EQ(room, "RARidivur");
  EXPECT_EQ(voice.calls, (std::vector<std::string>{"start Speakers|Mic"}));
  EXPECT_FLOAT_EQ(voice.playbackVolume, 0.5f);
  EXPECT_FLOAT_EQ(voice.captureVolume, 1.5f);
  EXPECT_TRUE(voice.captureSend);
  EXPECT_EQ(client->core().joinParameter, 64);
  EXPECT_TRUE(client->core().started);
  // A failing engine does not stop the start.
  voice.startResult = -1;
  EXPECT_EQ(client->channelStart(), -1);
  EXPECT_TRUE(client->core().started);
}

// The first stop takes down the link, the engine and the sender id. The second finds nothing
// started and goes no further than the session, which the unchanged number of engine calls shows.
TEST_F(Channel, StopTwiceOnlyStopsTheSessionAgain) {
  Joined();
  hostCalls.clear();
  client->channelStop();
  EXPECT_EQ(hostCalls, (std::vector<std::string>{"stop session"}));
  EXPECT_FALSE(threadRuns);
  EXPECT_EQ(client->core().state, CHANNEL_STOPPED);
  EXPECT_FALSE(voice.linkUp);
  EXPECT_FALSE(voice.running);
  EXPECT_FALSE(voice.captureSend);
  EXPECT_EQ(voice.senderId, 0);
  EXPECT_TRUE(voice.keepAliveNow);
  const size_t engineCalls = voice.calls.size();
  hostCalls.clear();
  client->channelStop();
  EXPECT_EQ(hostCalls, (std::vector<std::string>{"stop session"}));
  EXPECT_EQ(voice.calls.size(), engineCalls);
}

// The tick doubles as a start: on a client that is not started it does the work of channelStart,
// including the session thread.
TEST_F(Channel, TickStartsAClientThatIsNotStarted) {
  client->channelTick();
  EXPECT_TRUE(client->core().started);
  EXPECT_TRUE(threadRuns);
}

// A spell is one stretch of own talk, opened by announceTalkSpell and closed by the tick when
// lastOwnAudioMs is more than 1500 ms old. How it is released depends on the mode at that moment,
// not on the mode in which it began.
TEST_F(Channel, TickReleasesTheOwnTalkSpell1500MsAfterItsLastFrame) {
  struct Case {
    const char* what;
    int32_t mode;
    int32_t target;  // privateTalkTarget
    std::vector<Sent> released;
    int32_t shown;
  } cases[] = {
      {"channel", TALK_CHANNEL, 0, {Control(CH_CODE_TALK_STOP, kOwn, -kChannel)}, VOICE_STATE_IDLE},
      {"floor", TALK_FLOOR, 0, {Control(CH_CODE_FLOOR_RELEASE, kOwn, -kChannel)}, VOICE_STATE_IDLE},
      // The target outlives the call, so this case comes first.
      {"private without target", TALK_PRIVATE, 0, {}, VOICE_STATE_TALKING},
      {"private",
       TALK_PRIVATE,
       kAnn,
       {Control(CH_CODE_TALK_STOP, kOwn, kAnn)},
       VOICE_STATE_PRIVATE},
  };
  for (const Case& c : cases) {
    Joined();
    client->chooseTalkMode(c.mode);
    ASSERT_EQ(Mode(), c.mode) << c.what;
    if (c.target != 0) {
      // A call offer sets the target; it outlives the call.
      Receive(CH_KIND_SERVER_REPLY, CH_CODE_CALL_REQUEST, c.target);
      Receive(CH_KIND_PEER_CONTROL, CH_CODE_CALL_END, c.target, kOwn);
      client->chooseTalkMode(c.mode);
    }
    int32_t target = 0;
    // The result says whether the frame may be sent, and target receives whom it is for. Private
    // talk without a target gives false and opens no spell.
    const bool sendsFrame = client->announceTalkSpell(target);
    if (c.target == 0 && c.mode == TALK_PRIVATE) {
      EXPECT_FALSE(sendsFrame) << c.what;
      // A spell begun in channel talk, then private talk without a target:
      // there is nobody to release it to.
      client->chooseTalkMode(TALK_CHANNEL);
      ASSERT_TRUE(client->announceTalkSpell(target));
      client->chooseTalkMode(TALK_PRIVATE);
    }
    transport.Take();
    // The limit is exclusive: at exactly 1500 ms the spell still runs, and one millisecond later
    // it is released.
    clock.Advance(1500);
    client->channelTick();
    EXPECT_TRUE(transport.Take().empty()) << c.what << ": released at 1500 ms";
    clock.Advance(1);
    client->channelTick();
    EXPECT_EQ(transport.Take(), c.released) << c.what;
    // Zero means that no spell is open. It is reset even when there was nobody to send the release
    // to, though the talking state then stays, as the case without a target expects.
    EXPECT_EQ(client->talk().lastOwnAudioMs, 0) << c.what;
    EXPECT_EQ(Shown(kOwn), c.shown) << c.what;
    // Stopping lets the next case join from the beginning instead of on top of the chosen mode.
    client->channelStop();
  }
}

TEST_F(Channel, TheFirstFrameAfterAReleaseAnnouncesTheSpellAgain) {
  Joined();
  int32_t target = 0;
  ASSERT_TRUE(client->announceTalkSpell(target));
  EXPECT_EQ(target, -kChannel);
  EXPECT_EQ(transport.Take(),
            (std::vector<Sent>{Control(CH_CODE_TALK_START, kOwn, -kChannel, "C")}));
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_TALKING);
  // Another frame within the limit belongs to the same spell, so it may be sent but announces
  // nothing.
  clock.Advance(1000);
  ASSERT_TRUE(client->announceTalkSpell(target));
  EXPECT_TRUE(transport.Take().empty()) << "one announcement per spell";
  clock.Advance(1501);
  client->channelTick();
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_TALK_STOP, kOwn, -kChannel)}));
  // The release has closed the spell, so receivers that were told of the stop get a new start
  // before the next frame.
  ASSERT_TRUE(client->announceTalkSpell(target));
  EXPECT_EQ(transport.Take(),
            (std::vector<Sent>{Control(CH_CODE_TALK_START, kOwn, -kChannel, "C")}));
}

TEST_F(Channel, TheScreenShareKeepsOnlyASpellInProgressAlive) {
  Joined();
  // No spell is open, so the refresh must leave the time at 0; otherwise sharing a screen would
  // look like talking.
  client->refreshOwnAudio();
  EXPECT_EQ(client->talk().lastOwnAudioMs, 0);
  int32_t target = 0;
  ASSERT_TRUE(client->announceTalkSpell(target));
  clock.Advance(1400);
  client->refreshOwnAudio();
  // By now 2800 ms have passed since the announcement, well over the limit, but 1400 since the
  // refresh, so the tick keeps the spell.
  clock.Advance(1400);
  client->channelTick();
  EXPECT_NE(client->talk().lastOwnAudioMs, 0) << "refreshed 1400 ms ago";
}

// In floor mode the first frame takes the floor instead of sending a talk start, and the message
// has no payload letter. The frame still goes to the channel, as the negative target shows.
TEST_F(Channel, AnnouncementsByMode) {
  Joined();
  client->chooseTalkMode(TALK_FLOOR);
  int32_t target = 0;
  ASSERT_TRUE(client->announceTalkSpell(target));
  EXPECT_EQ(target, -kChannel);
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_FLOOR_TAKE, kOwn, -kChannel)}));
  EXPECT_EQ(client->voices().talkMode(kOwn), talk::kDoingFloor);
}

TEST_F(Channel, TickEndsTheRemoteTalkIndicator) {
  Joined();
  Receive(CH_KIND_VOICE_DATA, 64, kAnn, 0, "opus");
  ASSERT_TRUE(client->talk().remoteTalking);
  // The same exclusive limit as for the own spell: 1500 ms keep the indicator on, 1501 end it and
  // reset the time to 0.
  clock.Advance(1500);
  client->channelTick();
  EXPECT_TRUE(client->talk().remoteTalking);
  clock.Advance(1);
  client->channelTick();
  EXPECT_FALSE(client->talk().remoteTalking);
  EXPECT_EQ(client->talk().lastRemoteAudioMs, 0);
}

// ===== talk =====

TEST_F(Channel, StartTalkingAloneDoesNothingInChannelModeButProceedsOnTheFloor) {
  Joined("5=16~Me;");
  client->chooseTalkMode(TALK_CHANNEL);
  client->startTalking();
  EXPECT_TRUE(transport.Take().empty());
  EXPECT_FALSE(client->talk().ownTalking);
  client->chooseTalkMode(TALK_FLOOR);
  client->startTalking();
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_FLOOR_TAKE, kOwn, -kChannel)}));
  EXPECT_TRUE(client->talk().ownTalking);
  EXPECT_TRUE(client->talk().holdsFloor);
  EXPECT_TRUE(voice.capture);
  client->stopTalking();
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_FLOOR_RELEASE, kOwn, -kChannel)}));
  EXPECT_FALSE(voice.capture);
  EXPECT_FALSE(client->talk().holdsFloor);
}

TEST_F(Channel, StartAndStopInChannelMode) {
  Joined();
  ASSERT_EQ(Mode(), TALK_CHANNEL);
  client->startTalking();
  EXPECT_EQ(transport.Take(),
            (std::vector<Sent>{Control(CH_CODE_TALK_START, kOwn, -kChannel, "C")}));
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_TALKING);
  EXPECT_EQ(client->voices().talkMode(kOwn), talk::kDoingChannel);
  // The start itself sets the time, so the tick's 1500 ms run from here even if no frame follows.
  EXPECT_EQ(client->talk().lastOwnAudioMs, clock.NowMillis());
  client->stopTalking();
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_TALK_STOP, kOwn, -kChannel)}));
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_IDLE);
}

TEST_F(Channel, BroadcastStartsOnlyForTheBroadcasterTheServerNamed) {
  Joined("5=16~Me;6=16~Ann;", kAllRights | talk::kPermitBroadcast);
  client->chooseTalkMode(TALK_BROADCAST);
  ASSERT_EQ(Mode(), TALK_BROADCAST);
  client->startTalking();
  EXPECT_TRUE(transport.Take().empty()) << "nobody broadcasts";
  // Start messages from the server set the broadcaster. Having the right and the mode is not
  // enough; the named id must be the own one.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, kAnn, 0);
  client->chooseTalkMode(TALK_BROADCAST);
  client->startTalking();
  EXPECT_TRUE(transport.Take().empty()) << "another member broadcasts";
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, kOwn, 0);
  client->chooseTalkMode(TALK_BROADCAST);
  client->startTalking();
  // The client moves to channel 0 before it starts the broadcast and keeps channel 3 in
  // savedChannelId. When the broadcast ends the steps run in reverse: first the stop, then the
  // return to -3.
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_SET_CHANNEL, kOwn, 0),
                                                 Control(CH_CODE_BROADCAST_START, kOwn, 0)}));
  EXPECT_EQ(client->core().channelId, 0);
  EXPECT_EQ(client->talk().savedChannelId, kChannel);
  EXPECT_EQ(voice.channelId, kChannel) << "the link keeps the channel during a broadcast";
  // The own broadcast ends: the channel comes back.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_STOP, kOwn, 0);
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_BROADCAST_STOP, kOwn, 0),
                                                 Control(CH_CODE_SET_CHANNEL, kOwn, -kChannel)}));
  EXPECT_EQ(client->core().channelId, kChannel);
  EXPECT_EQ(client->talk().broadcasterId, 0);
}

TEST_F(Channel, AFailedSetChannelSkipsTheBroadcastStart) {
  Joined("5=16~Me;6=16~Ann;", kAllRights | talk::kPermitBroadcast);
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, kOwn, 0);
  client->chooseTalkMode(TALK_BROADCAST);
  // One failure is queued, so a broadcast start sent after it would succeed and be recorded. The
  // empty list proves that it was not tried.
  transport.failures = {439};
  client->startTalking();
  EXPECT_TRUE(transport.Take().empty());
  EXPECT_FALSE(client->talk().talkModeStale);
}

TEST_F(Channel, PrivateTalkGoesOnlyToAMemberId) {
  Joined();
  client->chooseTalkMode(TALK_PRIVATE);
  // A target must be a member id from 1 to 100001 and not the own one. The two cases at 100001 and
  // 100002 sit on either side of the upper limit.
  struct Case {
    int32_t target;
    bool sent;
  } cases[] = {{0, false},      {kOwn, false},  {-3, false},
               {100002, false}, {100001, true}, {kAnn, true}};
  for (const Case& c : cases) {
    Receive(CH_KIND_SERVER_REPLY, CH_CODE_CALL_REQUEST, c.target);  // the offer starts the talk
    const std::vector<Sent> sent = transport.Take();
    // Other messages may precede the start, so just the last one is looked at.
    const bool started = !sent.empty() && sent.back().code == CH_CODE_TALK_START;
    EXPECT_EQ(started, c.sent) << c.target;
    if (started) {
      EXPECT_EQ(sent.back(), Control(CH_CODE_TALK_START, kOwn, c.target, "P"));
    }
    // Ends talk and call again, because a peer left over from this case would affect the offer in
    // the next.
    client->stopTalking();
    Receive(CH_KIND_PEER_CONTROL, CH_CODE_CALL_END, c.target, kOwn);
    client->chooseTalkMode(TALK_PRIVATE);
    transport.Take();
  }
}

TEST_F(Channel, ACaptureThatFailsTakesTheStartBack) {
  Joined();
  // The start is announced before the capture is opened, so a failing capture needs a stop message
  // to take the announcement back, and the talk flag and time have to be cleared with it.
  voice.captureResult = -104;
  client->startTalking();
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_TALK_START, kOwn, -kChannel, "C"),
                                                 Control(CH_CODE_TALK_STOP, kOwn, -kChannel)}));
  EXPECT_FALSE(client->talk().ownTalking);
  EXPECT_EQ(client->talk().lastOwnAudioMs, 0);
}

TEST_F(Channel, MuteAndUnmuteGuards) {
  Joined("5=16~Me;6=16~Ann;1=16~Root;");
  // None of these can be muted: member 1, the ids outside the valid range, a negative id and the
  // own member. No message goes out and no flag is set.
  for (int32_t id : {1, 0, 100002, kOwn, -6}) client->muteChannelUser(id);
  EXPECT_TRUE(transport.Take().empty());
  EXPECT_EQ(client->voices().flags(1) & VOICE_USER_MUTED, 0);

  client->muteChannelUser(kAnn);
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_MUTE_USER, kOwn, kAnn)}));
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_MUTED);
  // A muted member that talks shows muted-talking, and muted again after.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, kAnn, -kChannel, "C");
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_MUTED_TALKING);
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_TALK_STOP, kAnn, -kChannel);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_MUTED);
  // Unmuted while talking: back to talking.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, kAnn, -kChannel, "C");
  // The member's talking goes on beneath the mute, so taking the mute off shows it as talking and
  // not as idle.
  client->unmuteChannelUser(kAnn);
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_UNMUTE_USER, kOwn, kAnn)}));
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_TALKING);
  EXPECT_EQ(client->voices().flags(kAnn) & VOICE_USER_MUTED, 0);

  // Member 1: nothing is sent, only its state is worked out again.
  client->setUserVoiceState(1, VOICE_STATE_MUTED);
  client->unmuteChannelUser(1);
  EXPECT_TRUE(transport.Take().empty());
  EXPECT_EQ(Shown(1), VOICE_STATE_IDLE);

  // Not started: nothing at all.
  client->channelStop();
  client->muteChannelUser(kAnn);
  EXPECT_EQ(client->voices().flags(kAnn) & VOICE_USER_MUTED, 0);
}

TEST_F(Channel, AMemberRecordClearsALocalMute) {
  Joined();
  client->muteChannelUser(kAnn);
  ASSERT_NE(client->voices().flags(kAnn) & VOICE_USER_MUTED, 0);
  // The record's 16 carries no mute bit and replaces the flags as a whole, so a mute set on this
  // side is lost with the next record of that member.
  Receive(CH_KIND_MEMBERS_UPDATE, 0, 0, 0, "6=16~Ann;");
  EXPECT_EQ(client->voices().flags(kAnn) & VOICE_USER_MUTED, 0);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_IDLE);
}

// ===== receipt steps =====

TEST_F(Channel, TalkStopFromThePrivatePeerKeepsItPrivate) {
  Joined();
  // An accepted offer does three things at once: it names the peer, switches to private talk and
  // shows the own member as private.
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_CALL_REQUEST, kAnn);
  ASSERT_EQ(client->talk().privatePeerId, kAnn);
  EXPECT_EQ(Mode(), TALK_PRIVATE);
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_PRIVATE);
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, kAnn, kOwn, "P");
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_PRIVATE);
  EXPECT_EQ(client->voices().talkMode(kAnn), talk::kDoingPrivate);
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_TALK_STOP, kAnn, kOwn);
  // During a call the private state belongs to the call and not to the talking, so a talk stop
  // clears what the peer is doing and leaves its state.
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_PRIVATE);
  EXPECT_EQ(client->voices().talkMode(kAnn), talk::kDoingNothing);
  // The call ends: both idle, channel talk again.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_CALL_END, kAnn, kOwn);
  EXPECT_EQ(client->talk().privatePeerId, 0);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_IDLE);
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_IDLE);
  EXPECT_EQ(Mode(), TALK_CHANNEL);
  // The target is kept after the call while the peer id is cleared, so private talk can still be
  // aimed at the last partner.
  EXPECT_EQ(client->talk().privateTalkTarget, kAnn);
}

TEST_F(Channel, ACallOfferWhileAloneIsEndedTwice) {
  Joined("5=16~Me;");
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_CALL_REQUEST, kAnn);
  // The end goes out in both directions, once from the own member to Ann and once with the ids
  // exchanged, and no talk begins.
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_CALL_END, kOwn, kAnn),
                                                 Control(CH_CODE_CALL_END, kAnn, kOwn)}));
  EXPECT_FALSE(client->talk().ownTalking);
}

TEST_F(Channel, ACallRequestIsAnsweredBusyOnlyDuringACall) {
  Joined("5=16~Me;6=16~Ann;7=16~Bob;");
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_CALL_REQUEST, kBob, kOwn);
  EXPECT_TRUE(transport.Take().empty());
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_CALL_REQUEST, kAnn);
  transport.Take();
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_CALL_REQUEST, kBob, kOwn);
  // The busy answer has the kind CH_KIND_SERVER_STATUS and repeats the request's code. Outside a
  // call the same request gets no answer from the client.
  EXPECT_EQ(transport.Take(),
            (std::vector<Sent>{{CH_KIND_SERVER_STATUS, CH_CODE_CALL_REQUEST, kOwn, kBob, ""}}));
}

TEST_F(Channel, FloorTakeStopsTheOwnTalkAndReleaseChoosesAgain) {
  Joined();
  client->startTalking();
  transport.Take();
  // Another member on the floor ends the own talk with a stop message, and startTalking is refused
  // until the floor is released.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, kAnn, -kChannel);
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_TALK_STOP, kOwn, -kChannel)}));
  EXPECT_EQ(client->talk().floorHolderId, kAnn);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_TALKING);
  client->startTalking();
  EXPECT_TRUE(transport.Take().empty()) << "the floor is Ann's";
  // Set by hand, so that the release can be seen to switch playback off.
  voice.playback = true;
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_RELEASE, kAnn, -kChannel);
  EXPECT_EQ(client->talk().floorHolderId, 0);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_IDLE);
  EXPECT_FALSE(voice.playback);
  client->startTalking();
  EXPECT_EQ(transport.Take().size(), 1u);
}

TEST_F(Channel, ABroadcastOfAnotherMemberEndsWithItsTalkingMark) {
  Joined();
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, kAnn, 0);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_TALKING);
  EXPECT_EQ(client->talk().broadcasterId, kAnn);
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_STOP, kAnn, 0);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_IDLE);
  EXPECT_EQ(client->talk().broadcasterId, 0);
}

TEST_F(Channel, ABroadcastInterruptingTheOwnFloorResumesIt) {
  Joined();
  client->chooseTalkMode(TALK_FLOOR);
  client->startTalking();
  // The server's echo of the own floor take comes first, as the broadcast then interrupts a floor
  // that is held.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, kOwn, -kChannel);
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, kAnn, 0);
  EXPECT_TRUE(client->talk().resumeFloor);
  EXPECT_FALSE(client->talk().ownTalking);
  transport.Take();
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_STOP, kAnn, 0);
  // The floor is taken again without a call of startTalking; resumeFloor caused it and is cleared
  // once used.
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_FLOOR_TAKE, kOwn, -kChannel)}));
  EXPECT_TRUE(client->talk().ownTalking);
  EXPECT_FALSE(client->talk().resumeFloor);
}

TEST_F(Channel, RefusedTalkStopsTheCaptureAndChoosesAgain) {
  Joined();
  client->startTalking();
  ASSERT_TRUE(voice.capture);
  // A talk code under the kind CH_KIND_SERVER_STATUS is a refusal, whereas the same code under
  // CH_KIND_PEER_CONTROL reports that a member talks.
  Receive(CH_KIND_SERVER_STATUS, CH_CODE_TALK_START, kOwn);
  EXPECT_FALSE(voice.capture);
  EXPECT_FALSE(client->talk().ownTalking);
  EXPECT_EQ(client->voices().talkMode(kOwn), talk::kDoingNothing);
  EXPECT_EQ(Mode(), TALK_CHANNEL);
}

TEST_F(Channel, SpeakingRightsInAModeratedRoom) {
  Joined("5=0~Me;6=0~Ann;", talk::kPermitChannel, 0x10);
  ASSERT_EQ(client->talk().roomCapabilities, 0x10);
  // The own record of a member without the moderator right asks for
  // channel talk, which the room does not offer: the choice keeps it.
  EXPECT_EQ(Mode(), TALK_CHANNEL);
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_NO_RIGHT);
  client->chooseTalkMode(TALK_MODERATED);
  ASSERT_EQ(Mode(), TALK_MODERATED);
  client->startTalking();
  EXPECT_TRUE(transport.Take().empty()) << "no speaking right yet";
  // Ann asks; the moderator grants Ann, then the own member.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_SPEAK_REQUEST, kAnn, -kChannel);
  EXPECT_NE(client->voices().flags(kAnn) & VOICE_USER_SPEAK_REQUESTED, 0);
  // The payload names the member whose request is cleared, here 6 for Ann; the id field holds the
  // own member, whose flags are not the ones meant.
  Receive(CH_KIND_PEER_CONTROL, CH_CODE_SPEAK_REQUEST_CLEAR, kOwn, -kChannel, "6");
  EXPECT_EQ(client->voices().flags(kAnn) & VOICE_USER_SPEAK_REQUESTED, 0);
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_SPEAK_REQUEST, kAnn);
  EXPECT_NE(client->voices().flags(kAnn) & VOICE_USER_MAY_SPEAK, 0);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_IDLE);
  Receive(CH_KIND_SERVER_REPLY, CH_CODE_SPEAK_REQUEST, kOwn);
  EXPECT_NE(client->voices().flags(kOwn) & VOICE_USER_MAY_SPEAK, 0);
  // The own grant adds 0x04 to the room's 0x10, which gives 0x14, and that opens channel talk in
  // this room.
  EXPECT_EQ(client->talk().roomCapabilities, 0x14);
  EXPECT_EQ(Mode(), TALK_CHANNEL);
  client->startTalking();
  EXPECT_EQ(transport.Take(),
            (std::vector<Sent>{Control(CH_CODE_TALK_START, kOwn, -kChannel, "C")}));
  // Revoked again.
  Receive(CH_KIND_SERVER_STATUS, CH_CODE_SPEAK_RIGHT, 0);
  EXPECT_EQ(client->voices().flags(kOwn) & VOICE_USER_MAY_SPEAK, 0);
  EXPECT_EQ(client->talk().roomCapabilities, 0x10);
  EXPECT_FALSE(client->talk().ownTalking);
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_NO_RIGHT);
  Receive(CH_KIND_SERVER_STATUS, CH_CODE_SPEAK_REQUEST, kAnn);
  EXPECT_EQ(client->voices().flags(kAnn) & VOICE_USER_MAY_SPEAK, 0);
}

// ===== lists applied =====

TEST_F(Channel, MemberListsFillTheTablesAndTheCount) {
  // The number in a member record is a set of flags: 18 is 16 and 2, a talking member, 20 is 16
  // and 4, a muted one, and 22 has both.
  Joined("5=16~Me;6=18~Ann;7=22~Bob;");
  EXPECT_EQ(client->core().memberCount, 3);
  EXPECT_EQ(Shown(kAnn), VOICE_STATE_TALKING);
  EXPECT_EQ(Shown(kBob), VOICE_STATE_MUTED_TALKING);
  EXPECT_EQ(Shown(kOwn), VOICE_STATE_IDLE) << "not talking locally";
  Receive(CH_KIND_MEMBERS_UPDATE, 0, 0, 0, "12=20~Cid;");
  EXPECT_EQ(Shown(12), VOICE_STATE_MUTED);
  // 12=0~Bob; renames 12, and the older Bob (7) goes first.
  Receive(CH_KIND_MEMBERS_UPDATE, 0, 0, 0, "12=0~Bob;");
  EXPECT_EQ(client->members().members(),
            (std::vector<std::pair<int32_t, std::string>>{{5, "Me"}, {6, "Ann"}, {12, "Bob"}}));
  EXPECT_EQ(client->core().memberCount, 3);
  // A record in the leaving list removes the member with its state, whatever its flags say.
  Receive(CH_KIND_MEMBERS_LEFT, 0, 0, 0, "6=0~Ann;");
  EXPECT_EQ(client->core().memberCount, 2);
  EXPECT_EQ(Shown(kAnn), -99);
}

TEST_F(Channel, AListThatLeavesTheOwnMemberAloneStopsItsTalkUnlessItHoldsTheFloor) {
  Joined();
  client->startTalking();
  ASSERT_TRUE(client->talk().ownTalking);
  // This kind of list replaces the whole membership, so Ann is gone and nobody is left to hear the
  // channel talk.
  Receive(CH_KIND_MEMBER_LIST, 0, 0, 0, "5=16~Me;");
  EXPECT_FALSE(client->talk().ownTalking);

  // Stops and joins again, so the floor half does not start from the state that the first half
  // left behind.
  client->channelStop();
  Joined();
  client->chooseTalkMode(TALK_FLOOR);
  client->startTalking();
  ASSERT_TRUE(client->talk().holdsFloor);
  Receive(CH_KIND_MEMBER_LIST, 0, 0, 0, "5=16~Me;");
  EXPECT_TRUE(client->talk().ownTalking);
}

TEST_F(Channel, TheOwnRoomsRecordSetsTheCapabilitiesAndChoosesTheMode) {
  Joined("5=16~Me;6=16~Ann;", kAllRights, 0x08);
  EXPECT_EQ(client->talk().roomCapabilities, 0x08);
  // The own record asks for channel talk; the server's refusal leads to the
  // floor, the one mode the room offers.
  EXPECT_EQ(Mode(), TALK_CHANNEL);
  // After the refusal the client chooses a mode again, and with capabilities 0x08 that gives the
  // floor.
  Receive(CH_KIND_SERVER_STATUS, CH_CODE_TALK_START, kOwn);
  EXPECT_EQ(Mode(), TALK_FLOOR);
  client->startTalking();
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_FLOOR_TAKE, kOwn, -kChannel)}));
  // The room becomes moderated: the talk stops.
  Receive(CH_KIND_ROOM_LIST_UPDATE, 0, 0, 0, "3=2|16|0~;");
  EXPECT_EQ(transport.Take(), (std::vector<Sent>{Control(CH_CODE_FLOOR_RELEASE, kOwn, -kChannel)}));
  EXPECT_FALSE(client->talk().ownTalking);
  EXPECT_EQ(client->talk().roomCapabilities, 0x10);
  EXPECT_EQ(client->rooms().room("Lobby")->flags, 16);
  EXPECT_EQ(client->rooms().room("Lobby")->count, 2);
  // Another room's record changes nothing of the own talk.
  Receive(CH_KIND_ROOM_LIST_UPDATE, 0, 0, 0, "4=1|1|0~Hall;");
  EXPECT_EQ(client->talk().roomCapabilities, 0x10);
  EXPECT_EQ(client->rooms().room("Hall")->count, 1);
}

}  // namespace
