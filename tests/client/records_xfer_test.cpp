// File transfer records: a row per message, the data blocks with their cuts
// and empties, and the result's QV_XFER_RC contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/records_xfer.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

// Checks the file transfer handlers by building messages, running them against a fake host and
// reading back its attributes and recorded calls. Messages that copy records to attributes and
// then fire an event are rows in a table shared by three loops. The transfer result is tested by
// hand because its callback receives the result code, which is cleared after the call. The
// remaining tests cover oversized input: data blocks are cut to a limit that depends on the
// message, while an overlong sender name is refused.
const Row kXferRows[] = {
    {"HandleXferOffer",
     ConnectionKind::Xfer,
     MSG_XFER_OFFER,
     {{318, K::Int, QV_XFER_DATA_ID},
      {310, K::Int, QV_XFER_TYPE},
      {311, K::Int, QV_XFER_FROM_SESSION},
      {312, K::LongStr, QV_XFER_FROM_NAME},
      {313, K::Int, QV_XFER_TO_SESSION},
      {327, K::Int, QV_XFER_EXPIRATION},
      {315, K::LongStr, QV_XFER_TO_WORLD_NAME},
      {316, K::LongStr, QV_XFER_TO_ZONE_NAME},
      {317, K::LongStr, QV_XFER_TO_TAG_NAME},
      {325, K::LongStr, QV_XFER_SHOW_NAME},
      {330, K::Int, QV_XFER_SHOW_SEQUENCE},
      {326, K::LongStr, QV_XFER_OPTIONS},
      {319, K::LongStr, QV_XFER_DATA_FILE_NAME},
      {320, K::Int, QV_XFER_DATA_LEN_TOTAL},
      {350, K::Int, QV_XFER_OWNER}},
     false,
     QV_EVENT_XFER_OFFER},
    {"HandleXferReply",
     ConnectionKind::Xfer,
     MSG_XFER_REPLY,
     {{318, K::Int, QV_XFER_DATA_ID},
      {310, K::Int, QV_XFER_TYPE},
      {311, K::Int, QV_XFER_FROM_SESSION},
      {313, K::Int, QV_XFER_TO_SESSION},
      {350, K::Int, QV_XFER_OWNER},
      {324, K::Int, QV_XFER_RC}},
     false,
     QV_EVENT_XFER_REPLY},
    {"HandleXferDataReply",
     ConnectionKind::Xfer,
     MSG_XFER_DATA_REPLY,
     {{318, K::Int, QV_XFER_DATA_ID},
      {310, K::Int, QV_XFER_TYPE},
      {323, K::Int, QV_XFER_DATA_MORE},
      {321, K::Int, QV_XFER_DATA_LEN_OFFSET},
      {324, K::Int, QV_XFER_RC}},
     false,
     QV_EVENT_XFER_DATA_REPLY},
    {"HandleXferData",
     ConnectionKind::Xfer,
     MSG_XFER_DATA,
     {{318, K::Int, QV_XFER_DATA_ID},
      {310, K::Int, QV_XFER_TYPE},
      {311, K::Int, QV_XFER_FROM_SESSION},
      {323, K::Int, QV_XFER_DATA_MORE},
      {321, K::Int, QV_XFER_DATA_LEN_OFFSET},
      {324, K::Int, QV_XFER_RC},
      {322, K::Data, QV_XFER_DATA},
      {17, K::Data, QV_XFER_DATA2},
      {18, K::Data, QV_XFER_DATA3},
      {19, K::Data, QV_XFER_DATA4},
      {20, K::Data, QV_XFER_DATA5}},
     false,
     QV_EVENT_XFER_DATA},
    {"HandleXferEnd",
     ConnectionKind::Xfer,
     MSG_XFER_END,
     {{318, K::Int, QV_XFER_DATA_ID},
      {310, K::Int, QV_XFER_TYPE},
      {311, K::Int, QV_XFER_FROM_SESSION}},
     false,
     QV_EVENT_XFER_END},
    {"HandleXferShowData",
     ConnectionKind::Xfer,
     MSG_XFER_SHOW_DATA,
     {{318, K::Int, QV_XFER_DATA_ID},
      {310, K::Int, QV_XFER_TYPE},
      {323, K::Int, QV_XFER_DATA_MORE},
      {324, K::Int, QV_XFER_RC},
      {313, K::Int, QV_XFER_TO_SESSION},
      {350, K::Int, QV_XFER_OWNER},
      {326, K::Str, QV_XFER_OPTIONS},
      {325, K::Str, QV_XFER_SHOW_NAME},
      {330, K::Int, QV_XFER_SHOW_SEQUENCE},
      {319, K::Str, QV_XFER_DATA_FILE_NAME},
      {322, K::Data, QV_XFER_DATA}},
     false,
     QV_EVENT_XFER_SHOW_DATA},
};

TEST(XferRecords, EveryFieldLandsInItsAttributeAndOneSlotFires) {
  for (const Row& row : kXferRows) ExpectFullRow(row);
}

TEST(XferRecords, MissingRecordsClearTheirAttributes) {
  for (const Row& row : kXferRows) ExpectEmptyRow(row);
}

TEST(XferRecords, RecordsOfAnotherWireTypeCountAsMissing) {
  for (const Row& row : kXferRows) ExpectWrongWireTypeIgnored(row);
}

// The callback gets the code 7 both as its argument and through QV_XFER_RC, and the attribute is 0
// once the handler returns. The other fields, such as the data ID, stay set. Code that needs the
// result code must therefore read it inside the callback.
TEST(XferRecords, ResultFieldsThenCallbackWithRcThenRcCleared) {
  FakeHost host;
  host.callConn = ConnectionKind::Xfer;
  host.reasons[3] = 21;
  int32_t rcDuringCall = -1;
  // Copied inside the callback to show that the fields are already stored when it runs.
  std::string showDuringCall;
  host.callbacks[QV_CALLBACK_XFER_RESULT] = [&](int32_t) {
    rcDuringCall = host.attributes.GetInt(QV_XFER_RC);
    showDuringCall = Text(host.attributes, QV_XFER_SHOW_NAME);
  };
  ProtocolMessage m = Message(MSG_XFER_RESULT);
  m.AddString(325, "show").AddInt(330, 2).AddString(315, "w").AddString(316, "z");
  m.AddString(317, "t").AddInt(318, 8).AddInt(310, 1).AddInt(311, 3).AddInt(313, 4);
  // Tag 121 carries the reason in other results. It is sent here with 99 to show that this handler
  // takes its code from tag 324 instead.
  m.AddInt(324, 7).AddInt(121, 99);
  records::HandleXferResult(host, m);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].argument, 7);
  EXPECT_EQ(rcDuringCall, 7);
  EXPECT_EQ(showDuringCall, "show");
  EXPECT_EQ(host.attributes.GetInt(QV_XFER_RC), 0);
  EXPECT_EQ(host.attributes.GetInt(QV_XFER_DATA_ID), 8);
  EXPECT_EQ(Text(host.attributes, QV_XFER_TO_TAG_NAME), "t");
  // No reason record is read: the connection's stored reason stays.
  EXPECT_EQ(host.reasons[3], 21);
}

// Covers two ways for no call to happen: no callback installed, and a destroyed host with every
// slot installed. The code 7 from the message must not remain in either case.
TEST(XferRecords, ResultClearsRcWithoutCallbackOrWhenDestroyed) {
  for (bool destroyed : {false, true}) {
    FakeHost host;
    host.destroyed = destroyed;
    if (destroyed) host.InstallAll();
    ProtocolMessage m = Message(MSG_XFER_RESULT);
    m.AddInt(324, 7);
    records::HandleXferResult(host, m);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.attributes.GetInt(QV_XFER_RC), 0);
    EXPECT_EQ(host.attributes.GetInt(QV_XFER_DATA_ID), 0);
  }
}

TEST(XferRecords, ResultWithoutRcCallsBackWithZero) {
  FakeHost host;
  host.InstallAll();
  // An old value of 5 is left in place on purpose. The missing record must clear it before the
  // callback runs, or the callback would be handed 5.
  host.attributes.SetInt(QV_XFER_RC, 5);
  records::HandleXferResult(host, Message(MSG_XFER_RESULT));
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].argument, 0);
}

// Covers three outcomes in one message: tag 322 is short and kept whole, tag 18 is cut from 70000
// to 65000 bytes, and tags 17, 19 and 20 are absent, so their attributes are emptied. All five
// start with old bytes, so an attribute the handler skipped would show.
TEST(XferRecords, DataBlocksAreCutOrEmptied) {
  FakeHost host;
  const uint8_t old[] = {3, 3, 3};
  for (int a : {QV_XFER_DATA, QV_XFER_DATA2, QV_XFER_DATA3, QV_XFER_DATA4, QV_XFER_DATA5}) {
    host.attributes.SetData(a, old, sizeof old);
  }
  std::vector<uint8_t> big(70000);
  // Varying the bytes makes the later comparison check that the first 65000 were kept, not just
  // that the length is right.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ProtocolMessage m = Message(MSG_XFER_DATA);
  const uint8_t first[] = {1, 2};
  m.AddData(322, first, sizeof first);
  m.AddDataEx(18, big.data(), big.size());
  // AddDataEx makes WIRE_DATA_EX; the handler reads WIRE_DATA only, so
  // rebuild the 70000-byte block as WIRE_DATA through the wire form.
  std::vector<uint8_t> wire(80000);
  size_t length = 0;
  ASSERT_TRUE(m.Serialize(wire.data(), wire.size(), length));
  // Patch the second record's wire type (8 -> 5): the record header after
  // the 16-byte message header and the first record (12 + 2 bytes).
  const size_t second = 16 + 12 + 2;
  // Confirms that the offset, 30, really lands on the second record and that its type byte is at
  // position 3. If the wire form changes, the test stops here instead of patching some other byte.
  ASSERT_EQ(wire[second + 3], 8);
  wire[second + 3] = 5;
  ProtocolMessage received;
  size_t used = 0;
  // Only the bytes that Serialize produced are parsed, not the whole 80000-byte buffer.
  ASSERT_EQ(received.Unserialize(wire.data(), length, used), UnserializeResult::Ok);
  records::HandleXferData(host, received);
  EXPECT_EQ(Bytes(host.attributes, QV_XFER_DATA), std::vector<uint8_t>(first, first + 2));
  EXPECT_TRUE(host.attributes.GetData(QV_XFER_DATA2).empty());
  const auto third = Bytes(host.attributes, QV_XFER_DATA3);
  ASSERT_EQ(third.size(), 65000u);
  EXPECT_EQ(third, std::vector<uint8_t>(big.begin(), big.begin() + 65000));
  EXPECT_TRUE(host.attributes.GetData(QV_XFER_DATA4).empty());
  EXPECT_TRUE(host.attributes.GetData(QV_XFER_DATA5).empty());
}

// A message with one block must not leave blocks two to five from an earlier message, or a reader
// joining all five would pick up old data.
TEST(XferRecords, OnlyFirstBlockEmptiesTheOthers) {
  FakeHost host;
  const uint8_t old[] = {3};
  for (int a : {QV_XFER_DATA2, QV_XFER_DATA3, QV_XFER_DATA4, QV_XFER_DATA5}) {
    host.attributes.SetData(a, old, 1);
  }
  ProtocolMessage m = Message(MSG_XFER_DATA);
  m.AddData(322, old, 1);
  records::HandleXferData(host, m);
  for (int a : {QV_XFER_DATA2, QV_XFER_DATA3, QV_XFER_DATA4, QV_XFER_DATA5}) {
    EXPECT_TRUE(host.attributes.GetData(a).empty()) << a;
  }
}

// The limit belongs to the message, not the attribute: QV_XFER_DATA is cut to 4094 bytes here,
// though HandleXferData allows far longer blocks.
TEST(XferRecords, ShowDataBlockIsCutTo4094) {
  FakeHost host;
  const std::vector<uint8_t> blob(5000, 0x42);
  ProtocolMessage m = Message(MSG_XFER_SHOW_DATA);
  m.AddData(322, blob.data(), blob.size());
  records::HandleXferShowData(host, m);
  EXPECT_EQ(host.attributes.GetData(QV_XFER_DATA).size(), 4094u);
}

// A name that is too long is neither shortened nor cleared: the previous value stays. This differs
// from a missing record, which clears the attribute, and from data blocks, which are cut. After
// such an offer the attribute can therefore still hold the name from an earlier one.
TEST(XferRecords, LongSenderNameIsRefusedWhole) {
  FakeHost host;
  host.attributes.SetString(QV_XFER_FROM_NAME, "old name");
  ProtocolMessage m = Message(MSG_XFER_OFFER);
  m.AddString(312, std::string(1000, 's'));
  records::HandleXferOffer(host, m);
  EXPECT_EQ(Text(host.attributes, QV_XFER_FROM_NAME), "old name");
}

}  // namespace
}  // namespace records_test
