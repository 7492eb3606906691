// The record families on a real client instance: the instance's record host
// maps connections to their own stored reasons, slots to its tables, and
// the gates to its login state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/client_instance.h"
#include "client/records_objects.h"
#include "client/records_routes.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace {

// The client calls back into free functions that get no context pointer, so they log here. SetUp
// empties the list because it outlives each test's fixture.
std::vector<std::pair<int, int32_t>> g_calls;

void RecordCall(int slot, int32_t reason) {
  g_calls.emplace_back(slot, reason);
}
void OnAvatarResult(int32_t reason) {
  RecordCall(QV_CALLBACK_AVATAR, reason);
}
void OnUniverseCav(int32_t reason) {
  RecordCall(QV_CALLBACK_UNIVERSE_CAV_192, reason);
}
void OnCellBegin() {
  RecordCall(QV_EVENT_CELL_BEGIN, 0);
}

using records_test::Message;

class RecordsOnInstance : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  ClientInstance instance;
};

TEST_F(RecordsOnInstance, WorldReplyUsesTheWorldReasonAndCallbackTable) {
  instance.callbacks[QV_CALLBACK_AVATAR] = OnAvatarResult;
  // A value on the other connection: the world reply must leave this 3 alone while its own stored
  // reason goes to 466 and then back to 0.
  instance.universeBook.lastReason = 3;
  ProtocolMessage m = Message(MSG_AVATAR_RESULT);
  m.AddString(29, "Cy").AddInt(121, 466);
  ASSERT_TRUE(records::DispatchRecord(instance.RecordHost(), ConnectionKind::World, m));
  EXPECT_STREQ(instance.attributes.GetString(QV_AVATAR_NAME), "Cy");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].second, 466);
  EXPECT_EQ(instance.worldBook.lastReason, 0);  // reset before
  EXPECT_EQ(instance.universeBook.lastReason, 3);
}

TEST_F(RecordsOnInstance, DestroyedInstanceCallsNothing) {
  instance.callbacks[QV_CALLBACK_AVATAR] = OnAvatarResult;
  instance.destroyed = true;
  ProtocolMessage m = Message(MSG_AVATAR_RESULT);
  m.AddInt(121, 466);
  records::DispatchRecord(instance.RecordHost(), ConnectionKind::World, m);
  EXPECT_TRUE(g_calls.empty());
  // The record is still read and its reason stored. The reset to 0 belongs to making the call, so
  // with the call suppressed 466 stays.
  EXPECT_EQ(instance.worldBook.lastReason, 466);
}

TEST_F(RecordsOnInstance, CavAssemblyFillsTheInstanceScratchArea) {
  instance.callbacks[QV_CALLBACK_UNIVERSE_CAV_192] = OnUniverseCav;
  ProtocolMessage m = Message(MSG_CAV_192);
  const uint8_t piece[] = {9, 8, 7};
  m.AddData(1, piece, sizeof piece);
  records::DispatchRecord(instance.RecordHost(), ConnectionKind::Universe, m);
  const auto scratch = instance.Scratch();
  EXPECT_EQ(scratch[0], 9);
  EXPECT_EQ(scratch[2], 7);
  int32_t length = 0;
  // The length sits as a 32-bit integer at a byte offset in the scratch area; memcpy reads it
  // without assuming alignment.
  std::memcpy(&length, scratch.data() + records::kCavScratchData, sizeof length);
  EXPECT_EQ(length, 3);
  ASSERT_EQ(g_calls.size(), 1u);
}

TEST_F(RecordsOnInstance, GatesSeeNoCitizenWhenNotLoggedIn) {
  // Keeps three outcomes apart: a message that was read would leave 1 here, a reset would leave 0,
  // and a gate that stops before the first field leaves 55.
  instance.universeBook.lastReason = 55;
  ProtocolMessage m = Message(MSG_SHOPTRANS_TOTAL);
  m.AddInt(121, 1).AddInt(362, 0).AddInt(368, 5);
  records::DispatchRecord(instance.RecordHost(), ConnectionKind::Universe, m);
  EXPECT_EQ(instance.attributes.GetInt(QV_SHOPTRANS_TOTAL), 0);
  EXPECT_EQ(instance.universeBook.lastReason, 55);
}

TEST_F(RecordsOnInstance, CellWaitEndsAtOnceOnAWorldConnectionThatIsDown) {
  // A world connection that was never connected fails its poll step, so
  // the wait ends without sleeping for ten seconds.
  instance.events[QV_EVENT_CELL_BEGIN] = OnCellBegin;
  ProtocolMessage m = Message(MSG_CELL_BEGIN);
  m.AddInt(48, -3).AddInt(49, 4);
  records::DispatchRecord(instance.RecordHost(), ConnectionKind::World, m);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(instance.recordState.cellX, -3);
  EXPECT_EQ(instance.recordState.cellZ, 4);
  // The flag has to be cleared after a failed poll too, or the next cell begin would pass for a
  // nested one and skip its wait.
  EXPECT_FALSE(instance.recordState.cellWaitActive);
}

}  // namespace
