// Channel data: what qv_voip_data_send sends where, and what the two
// receive handlers make of MSG_CHANNEL_DATA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/channel_data.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

namespace timing = client_timing;

// Sends go out through the public call and are judged by what a loopback server has read, while
// received data is handed to the instance's dispatcher as ready-made messages and judged by the
// fired-event log and the QV_VOIP_DATA attribute. SetUp logs the instance in to the universe
// server first and then brings it into the world, so a test starts with a send path that works and
// takes away or adds one condition. VoipcastUp adds a third server when a test needs the other
// route. Receiving tests need no such server: they key the voice-cast connection by hand so that
// the dispatcher routes to it.
class ChannelData : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    qv_event_set(QV_EVENT_VOIP_DATA, &RecordEvent<QV_EVENT_VOIP_DATA>);
    instance = LoggedIn(universe);
    // LoggedIn can come back null. A fatal assertion in SetUp makes gtest skip the test body, so
    // the tests use the pointer without checking it again.
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(InWorld(instance, world));
    // No voice-cast grant traffic during the tests' own passes.
    instance->voipcastRetry = timing::kNever;
  }

  // Sets the address as well as opening the connection, because the address alone already changes
  // how channel data is routed. The logged-in flag is written directly, with no login exchange, so
  // a test can flip it later on the same connection. ASSERT_TRUE returns from this helper only;
  // the calling test would carry on after a failure.
  void VoipcastUp(LoopbackServer& server, bool loggedIn) {
    instance->voipcastAddress = LoopbackIpv4();
    instance->voipcastPort = server.port();
    ASSERT_TRUE(Side(instance, ConnectionKind::Voipcast, server));
    instance->voipcast.setLoggedIn(loggedIn);
  }

  // Copies the bytes out, so the result can be compared by value and does not depend on the
  // attribute staying unchanged.
  std::vector<uint8_t> VoipData() const {
    const std::span<const uint8_t> data = instance->attributes.GetData(QV_VOIP_DATA);
    return {data.begin(), data.end()};
  }

  LoopbackServer universe;
  LoopbackServer world;
  // Not deleted by the fixture. After qv_instance_destroy the pointer must not be used again.
  ClientInstance* instance = nullptr;
};

// ---- sending ----------------------------------------------------------------

TEST_F(ChannelData, OnlyPresentBlobsAreSentEachUnderItsOwnTag) {
  const std::vector<uint8_t> a = Bytes(3, 1), b = Bytes(5, 2), c = Bytes(7, 3), d = Bytes(9, 4);
  // p and n run in parallel, one slot per blob. A blob is present only with both a non-null
  // pointer and a length above zero: "blob 2 empty" has a pointer but length 0, "blob 2 null" has
  // length 5 but no pointer, and both lose tag 17. The tag is 16 plus the slot index, so blob 3
  // keeps tag 18 when blob 2 is left out.
  struct Case {
    const char* what;
    const void* p[4];
    int32_t n[4];
    std::vector<uint16_t> tags;
  } cases[] = {
      {"blob 1 only", {a.data(), nullptr, nullptr, nullptr}, {3, 0, 0, 0}, {16}},
      {"blob 2 empty, blob 3 set", {a.data(), b.data(), c.data(), nullptr}, {3, 0, 7, 0}, {16, 18}},
      {"blob 2 null", {a.data(), nullptr, c.data(), d.data()}, {3, 5, 7, 9}, {16, 18, 19}},
      {"all four", {a.data(), b.data(), c.data(), d.data()}, {3, 5, 7, 9}, {16, 17, 18, 19}},
      {"none", {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}, {}},
  };
  for (const Case& k : cases) {
    // Without this the count of one below would include the messages of earlier cases.
    world.ClearReceived();
    EXPECT_EQ(qv_voip_data_send(k.p[0], k.n[0], k.p[1], k.n[1], k.p[2], k.n[2], k.p[3], k.n[3]), 0)
        << k.what;
    const std::vector<const ProtocolMessage*> sent = Sent(world, MSG_CHANNEL_DATA, 200);
    // Holds for the "none" case too: four absent blobs still produce one message, with no records
    // in it.
    ASSERT_EQ(sent.size(), 1u) << k.what;
    EXPECT_EQ(Tags(*sent[0]), k.tags) << k.what;
    for (const auto& record : sent[0]->Records()) EXPECT_EQ(record->WireType(), WIRE_DATA);
  }
}

TEST_F(ChannelData, LargestBlobsGoOutWholeAndUncompressed) {
  const std::vector<uint8_t> blob(channel_data::kMaxBlob, 0);  // compresses extremely well
  // Two blobs at the limit put 130000 bytes of payload into a single message, so the limit applies
  // to each blob and not to their sum.
  ASSERT_EQ(qv_voip_data_send(blob.data(), 65000, blob.data(), 65000, nullptr, 0, nullptr, 0), 0);
  // The loopback server reads only plain frames: a container would not show.
  const ProtocolMessage* sent = world.WaitFor(MSG_CHANNEL_DATA, 1000);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->GetData(16).size(), 65000u);
  EXPECT_EQ(sent->GetData(17).size(), 65000u);
}

TEST_F(ChannelData, BlobsTheRecordCannotCarryAreRefusedNotSentEmpty) {
  const std::vector<uint8_t> big(channel_data::kMaxBlob + 1, 1);
  EXPECT_EQ(qv_voip_data_send(big.data(), 65001, nullptr, 0, nullptr, 0, nullptr, 0),
            QV_REASON_SERIALIZE_FAILED);
  // The first blob is valid here, but the negative length of the second refuses the whole call.
  // The check below shows that the good blob was not sent on its own.
  EXPECT_EQ(qv_voip_data_send(big.data(), 10, big.data(), -1, nullptr, 0, nullptr, 0),
            QV_REASON_SERIALIZE_FAILED);
  EXPECT_TRUE(Sent(world, MSG_CHANNEL_DATA).empty());
}

TEST_F(ChannelData, WithAVoipcastServerDataGoesThereOnlyOnceLoggedIn) {
  LoopbackServer server;
  VoipcastUp(server, false);
  const std::vector<uint8_t> a = Bytes(4);
  // A voice-cast server that is set but not logged in makes the send fail; the data does not fall
  // back to the world connection, although the instance is in the world.
  EXPECT_EQ(qv_voip_data_send(a.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0),
            QV_REASON_NOT_CONNECTED);
  EXPECT_TRUE(Sent(server, MSG_CHANNEL_DATA).empty());
  EXPECT_TRUE(Sent(world, MSG_CHANNEL_DATA).empty());

  instance->voipcast.setLoggedIn(true);
  EXPECT_EQ(qv_voip_data_send(a.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Sent(server, MSG_CHANNEL_DATA, 200).size(), 1u);
  EXPECT_TRUE(Sent(world, MSG_CHANNEL_DATA).empty());
}

TEST_F(ChannelData, RefusalsBeforeAnythingIsBuilt) {
  const std::vector<uint8_t> a = Bytes(4);
  // Each step removes one more layer: the in-world flag, the instance, then the library. The order
  // matters, since the flag can only be cleared while the instance exists. After qv_shutdown there
  // is no instance either, yet the reason is "not initialized", so that check comes first.
  instance->world.setInWorld(false);
  EXPECT_EQ(qv_voip_data_send(a.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0),
            QV_REASON_NOT_CONNECTED);
  qv_instance_destroy();
  EXPECT_EQ(qv_voip_data_send(a.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0),
            QV_REASON_NO_INSTANCE);
  qv_shutdown();
  EXPECT_EQ(qv_voip_data_send(a.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0),
            QV_REASON_NOT_INITIALIZED);
}

// Regression: a send that did not leave was reported as sent.
TEST_F(ChannelData, AFailedSendIsReportedToTheCaller) {
  world.ClosePeer();
  // The flag is set again after the disconnect so that the in-world check passes. That check gives
  // the same reason code, so without the flag this test would pass without reaching the send
  // itself.
  instance->world.Disconnect();
  instance->world.setInWorld(true);  // still believed in the world
  const std::vector<uint8_t> a = Bytes(4);
  EXPECT_EQ(qv_voip_data_send(a.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0),
            QV_REASON_NOT_CONNECTED);
}

// ---- receiving --------------------------------------------------------------

TEST_F(ChannelData, FirstTag16BlobIsDeliveredAndTheOthersAreNot) {
  const std::vector<uint8_t> a = Bytes(10, 1), b = Bytes(20, 2);
  ProtocolMessage message = ServerMessage(MSG_CHANNEL_DATA);
  // Tag 17 goes in first to show that the blob is chosen by tag and not by its place in the
  // message. Of the two tag-16 records the earlier wins, so the result has 10 bytes, not 20.
  message.AddData(17, b.data(), b.size());
  message.AddData(16, a.data(), a.size());
  message.AddData(16, b.data(), b.size());
  instance->Dispatch(message, ConnectionKind::World);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_VOIP_DATA)});
  EXPECT_EQ(VoipData(), a);
}

TEST_F(ChannelData, WithoutAUsableFirstTag16BlobTheAttributeEmptiesAndNothingFires) {
  const std::vector<uint8_t> a = Bytes(10, 1);
  const std::vector<uint8_t> text = {'t', 'e', 'x', 't', 0};
  // In the first case the search stops at the empty tag-16 record and does not go on to the later
  // one with data. The string case shows that the right tag with another wire type does not count
  // as a blob.
  struct Case {
    const char* what;
    std::vector<RawRecord> records;
  } cases[] = {
      {"first tag-16 record empty, a later one with data",
       {{16, WIRE_DATA, {}}, {16, WIRE_DATA, a}}},
      {"only tag 17", {{17, WIRE_DATA, a}}},
      {"tag 16 as a string", {{16, WIRE_STRING, text}}},
      {"no records", {}},
  };
  for (const Case& c : cases) {
    Fired().clear();
    // Filled before each case, so that an empty attribute afterwards proves the handler cleared
    // it.
    instance->attributes.SetData(QV_VOIP_DATA, a);
    instance->Dispatch(FromWire(MSG_CHANNEL_DATA, c.records), ConnectionKind::World);
    EXPECT_TRUE(Fired().empty()) << c.what;
    EXPECT_TRUE(VoipData().empty()) << c.what;
  }
}

TEST_F(ChannelData, WorldChannelDataIsIgnoredWhileAVoipcastServerIsSet) {
  const std::vector<uint8_t> old = Bytes(3, 9), fresh = Bytes(6, 1);
  instance->attributes.SetData(QV_VOIP_DATA, old);
  // Only the address and port are set, with no connection behind them; that is enough to shut out
  // the world's data. The ignored message leaves the old blob in place, unlike a message without a
  // usable blob, which empties it.
  instance->voipcastAddress = LoopbackIpv4();
  instance->voipcastPort = 7001;
  ProtocolMessage message = ServerMessage(MSG_CHANNEL_DATA);
  message.AddData(16, fresh.data(), fresh.size());
  instance->Dispatch(message, ConnectionKind::World);
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(VoipData(), old);

  // The same message is dispatched again, so the connection it arrives on is the only difference.
  Key(instance->voipcast);
  instance->Dispatch(message, ConnectionKind::Voipcast);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_VOIP_DATA)});
  EXPECT_EQ(VoipData(), fresh);
}

TEST_F(ChannelData, EachMessageReplacesTheLastBlob) {
  Key(instance->voipcast);
  // Going from 65000 bytes to 1 and up to 300 would expose bytes left over from a longer blob. The
  // cast wraps the second argument to 232, 1 and 44, so it differs each time as well.
  for (size_t size : {65000u, 1u, 300u}) {
    const std::vector<uint8_t> blob = Bytes(size, static_cast<uint8_t>(size));
    ProtocolMessage message = ServerMessage(MSG_CHANNEL_DATA);
    message.AddData(16, blob.data(), blob.size());
    instance->Dispatch(message, ConnectionKind::Voipcast);
    EXPECT_EQ(VoipData(), blob) << size;
  }
  EXPECT_EQ(Fired().size(), 3u);
}

TEST_F(ChannelData, DestroyedInstanceFiresNothing) {
  Key(instance->voipcast);
  const std::vector<uint8_t> blob = Bytes(8);
  ProtocolMessage message = ServerMessage(MSG_CHANNEL_DATA);
  message.AddData(16, blob.data(), blob.size());
  instance->MarkDestroyed();
  // Called directly instead of through Dispatch, so that no check in the dispatcher can be what
  // keeps the event from firing.
  instance->HandleVoipcastVoipData(message);
  EXPECT_TRUE(Fired().empty());
}

}  // namespace
