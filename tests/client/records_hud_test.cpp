// HUD, bot menus, dialogs and world effects: a row per plain message, then
// the bot-menu number text and the float, byte and cap cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/records_hud.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

// Checks how botgram, file, camera, HUD, bot menu, laser beam and dialog messages become attribute
// values and one slot call. The rows feed the shared checks through DispatchRecord; the tests
// after them call single handlers for rules a row cannot express. The HandleBotmenu row leaves out
// the question and answer, because those blobs are stored as converted number text and the field
// kinds compare plain copies. The connection in a row must fit its message, since dispatch takes
// both and the stored reason is kept per connection.
const Row kHudRows[] = {
    {"HandleBotgram",
     ConnectionKind::Universe,
     MSG_BOTGRAM,
     {{42, K::LongStr, QV_BOTGRAM_TEXT},
      {41, K::LongStr, QV_BOTGRAM_FROM_NAME},
      {44, K::Int, QV_BOTGRAM_TYPE},
      {40, K::Int, QV_BOTGRAM_FROM}},
     false,
     QV_EVENT_BOTGRAM},
    {"HandleBotgramResult",
     ConnectionKind::Universe,
     MSG_BOTGRAM_RESULT,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_BOTGRAM_RESULT},
    {"HandleFileOffer",
     ConnectionKind::Universe,
     MSG_FILE_OFFER,
     {{58, K::Str, QV_FILE_SENDER_NAME},
      {59, K::Int, QV_FILE_SENDER},
      {140, K::Int, QV_FILE_ADDRESS},
      {26, K::Int, QV_FILE_PORT},
      {120, K::Int, QV_FILE_SESSION}},
     false,
     QV_EVENT_FILE_OFFER},
    {"HandleFileResult",
     ConnectionKind::Universe,
     MSG_FILE_RESULT,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_FILE_RESULT},
    {"HandleToolbar",
     ConnectionKind::World,
     MSG_TOOLBAR,
     {{168, K::Int, QV_TOOLBAR_ID}, {169, K::Int, QV_TOOLBAR_SESSION}},
     false,
     QV_EVENT_TOOLBAR},
    {"HandleSound",
     ConnectionKind::World,
     MSG_SOUND,
     {{202, K::Str, QV_SOUND_NAME}},
     false,
     QV_EVENT_SOUND},
    {"HandleCamera",
     ConnectionKind::World,
     MSG_CAMERA,
     {{203, K::SByte, QV_CAMERA_LOCATION_TYPE},
      {205, K::Int, QV_CAMERA_LOCATION_SESSION},
      {204, K::Str, QV_CAMERA_LOCATION_OBJECT},
      {206, K::SByte, QV_CAMERA_TARGET_TYPE},
      {208, K::Int, QV_CAMERA_TARGET_SESSION},
      {207, K::Str, QV_CAMERA_TARGET_OBJECT}},
     false,
     QV_EVENT_CAMERA},
    {"HandleBotmenu",
     ConnectionKind::World,
     MSG_BOTMENU,
     {{214, K::LongStr, QV_BOTMENU_FROM_NAME}, {213, K::Int, QV_BOTMENU_FROM_SESSION}},
     false,
     QV_EVENT_BOTMENU},
    {"HandleBotmenuResult",
     ConnectionKind::World,
     MSG_BOTMENU_RESULT,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_BOTMENU_RESULT},
    {"HandleHudCreate",
     ConnectionKind::World,
     MSG_HUD_CREATE,
     {{282, K::Int, QV_HUD_ELEMENT_TYPE},
      {283, K::Int, QV_HUD_ELEMENT_ID},
      {284, K::Int, QV_HUD_ELEMENT_SESSION},
      {285, K::Int, QV_HUD_ELEMENT_ORIGIN},
      {286, K::Int, QV_HUD_ELEMENT_X},
      {287, K::Int, QV_HUD_ELEMENT_Y},
      {288, K::Int, QV_HUD_ELEMENT_Z},
      {289, K::Int, QV_HUD_ELEMENT_FLAGS},
      {290, K::Str, QV_HUD_ELEMENT_TEXT},
      {291, K::Int, QV_HUD_ELEMENT_COLOR},
      {292, K::Float, QV_HUD_ELEMENT_OPACITY},
      {293, K::Int, QV_HUD_ELEMENT_SIZE_X},
      {294, K::Int, QV_HUD_ELEMENT_SIZE_Y},
      {295, K::Int, QV_HUD_ELEMENT_SIZE_Z},
      {299, K::Int, QV_HUD_ELEMENT_TEXTURE_OFFSET_X},
      {300, K::Int, QV_HUD_ELEMENT_TEXTURE_OFFSET_Y}},
     false,
     QV_EVENT_HUD_CREATE},
    {"HandleHudClick",
     ConnectionKind::World,
     MSG_HUD_CLICK,
     {{283, K::Int, QV_HUD_ELEMENT_ID},
      {284, K::Int, QV_HUD_ELEMENT_SESSION},
      {296, K::Int, QV_HUD_ELEMENT_CLICK_X},
      {297, K::Int, QV_HUD_ELEMENT_CLICK_Y},
      {298, K::Int, QV_HUD_ELEMENT_CLICK_Z}},
     false,
     QV_EVENT_HUD_CLICK},
    {"HandleHudDelete",
     ConnectionKind::World,
     MSG_HUD_DELETE,
     {{283, K::Int, QV_HUD_ELEMENT_ID}, {284, K::Int, QV_HUD_ELEMENT_SESSION}},
     false,
     QV_EVENT_HUD_DELETE},
    {"HandleHudClear",
     ConnectionKind::World,
     MSG_HUD_CLEAR,
     {{284, K::Int, QV_HUD_ELEMENT_SESSION}},
     false,
     QV_EVENT_HUD_CLEAR},
    {"HandleHudResult",
     ConnectionKind::World,
     MSG_HUD_RESULT,
     {{283, K::Int, QV_HUD_ELEMENT_ID}, {284, K::Int, QV_HUD_ELEMENT_SESSION}, {121, K::Reason, 0}},
     true,
     QV_CALLBACK_HUD_RESULT},
    {"HandleLaserBeam",
     ConnectionKind::World,
     MSG_LASER_BEAM,
     {{331, K::Int, QV_LASER_BEAM_SOURCE_TYPE},
      {332, K::Int, QV_LASER_BEAM_SOURCE_ID},
      {333, K::Int, QV_LASER_BEAM_SOURCE_X},
      {334, K::Int, QV_LASER_BEAM_SOURCE_Y},
      {335, K::Int, QV_LASER_BEAM_SOURCE_Z},
      {336, K::Int, QV_LASER_BEAM_TARGET_TYPE},
      {337, K::Int, QV_LASER_BEAM_TARGET_ID},
      {338, K::Int, QV_LASER_BEAM_TARGET_X},
      {339, K::Int, QV_LASER_BEAM_TARGET_Y},
      {340, K::Int, QV_LASER_BEAM_TARGET_Z},
      {341, K::Int, QV_LASER_BEAM_STYLE},
      {342, K::Int, QV_LASER_BEAM_COLOR},
      {343, K::LongStr, QV_LASER_BEAM_DEFINITION}},
     false,
     QV_EVENT_LASER_BEAM},
    {"HandleDialog",
     ConnectionKind::World,
     MSG_DIALOG,
     {{382, K::Int, QV_DLG_ORIGINATOR_SESSION},
      {383, K::Int, QV_DLG_RECIPIENT_SESSION},
      {384, K::Int, QV_DLG_REFERENCE},
      {385, K::Int, QV_DLG_OPTION},
      {386, K::Str, QV_DLG_TITLE},
      {387, K::Str, QV_DLG_TEXT}},
     false,
     QV_EVENT_DIALOG},
    {"HandleDialogAnswer",
     ConnectionKind::World,
     MSG_DIALOG_ANSWER,
     {{388, K::Int, QV_DLG_ANSWER_ORIGINATOR_SESSION},
      {389, K::Int, QV_DLG_ANSWER_RECIPIENT_SESSION},
      {390, K::Int, QV_DLG_ANSWER_REFERENCE},
      {391, K::Int, QV_DLG_ANSWER_OPTION},
      {392, K::Str, QV_DLG_ANSWER_TEXT}},
     false,
     QV_EVENT_DIALOG_ANSWER},
};

// Expected values follow from the field's index. The camera's two type bytes are fields 0 and 3,
// sent as 0xF0 and 0xF3 and read back as -16 and -13. The HUD opacity is field 10 and gets 1.5 +
// 10 = 11.5, which a float holds exactly, so comparing for equality works.
TEST(HudRecords, EveryFieldLandsInItsAttributeAndOneSlotFires) {
  for (const Row& row : kHudRows) ExpectFullRow(row);
}

// A HUD message without records must reset numbers to 0 and texts to empty, or one element would
// show the values of the one before it.
TEST(HudRecords, MissingRecordsClearTheirAttributes) {
  for (const Row& row : kHudRows) ExpectEmptyRow(row);
}

// The helper compares integer, byte and string fields but not floats, so the opacity sent under a
// wrong wire type has its own test further down.
TEST(HudRecords, RecordsOfAnotherWireTypeCountAsMissing) {
  for (const Row& row : kHudRows) ExpectWrongWireTypeIgnored(row);
}

// ---- bot menu ---------------------------------------------------------------

TEST(Botmenu, NumberTextOfBlobs) {
  // The expected texts fix the conversion: the first byte of each pair is widened as signed,
  // printed as an unsigned 16-bit number and followed by a space. So 0x80 becomes -128 and prints
  // as 65536 - 128 = 65408. An odd last byte still yields a number, which makes n bytes give n / 2
  // numbers, rounded up, of at most six characters each.
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    std::string text;
  } cases[] = {
      {"empty", {}, ""},
      {"two little-endian pairs", {0x41, 0x00, 0x42, 0x00}, "65 66 "},
      // Three bytes: the odd last byte forms a pair of its own.
      {"three bytes", {1, 99, 2}, "1 2 "},
      // The lone byte that overflowed a 3 x length + 1 text buffer.
      {"lone 0xFF", {0xFF}, "65535 "},
      {"bytes 128 and 255 widen as signed", {0x80, 0, 0xFF, 0}, "65408 65535 "},
      {"second byte not consulted", {0x01, 0xFF}, "1 "},
      {"three high bytes", {0xFF, 0xFF, 0xFF}, "65535 65535 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(records::BotmenuNumberText(c.blob), c.text) << c.name;
  }
}

// Tag 16 is the question and tag 17 the answer, and each goes through the same conversion. The
// answer's three bytes 5, 0, 6 form the pairs (5, 0) and (6), hence two numbers.
TEST(Botmenu, QuestionAndAnswerAreNumberTexts) {
  FakeHost host;
  host.attributes.SetString(QV_BOTMENU_ANSWER, "old answer");
  ProtocolMessage m = Message(MSG_BOTMENU);
  const uint8_t question[] = {0xFF};
  const uint8_t answer[] = {5, 0, 6};
  m.AddData(16, question, sizeof question).AddData(17, answer, sizeof answer);
  records::HandleBotmenu(host, m);
  EXPECT_EQ(Text(host.attributes, QV_BOTMENU_QUESTION), "65535 ");
  EXPECT_EQ(Text(host.attributes, QV_BOTMENU_ANSWER), "5 6 ");

  // Missing blob, or one of another wire type: the empty text.
  ProtocolMessage n = Message(MSG_BOTMENU);
  // The host still holds the texts of the first message, so this shows them being cleared. The
  // question has no record at all, and the answer arrives as a string where a data blob is wanted.
  n.AddString(17, "text");
  records::HandleBotmenu(host, n);
  EXPECT_EQ(Text(host.attributes, QV_BOTMENU_QUESTION), "");
  EXPECT_EQ(Text(host.attributes, QV_BOTMENU_ANSWER), "");
}

// An oversized number text is refused as a whole and not cut, so the previous question stays. This
// differs from a missing blob, which clears the text.
TEST(Botmenu, TextOverTheLongStringLimitKeepsTheOldText) {
  // 2000 bytes of 0xFF: 1000 numbers of six characters, far over 3003.
  FakeHost host;
  host.attributes.SetString(QV_BOTMENU_QUESTION, "kept");
  const std::vector<uint8_t> blob(2000, 0xFF);
  ProtocolMessage m = Message(MSG_BOTMENU);
  m.AddData(16, blob.data(), blob.size());
  records::HandleBotmenu(host, m);
  EXPECT_EQ(Text(host.attributes, QV_BOTMENU_QUESTION), "kept");

  // 1501 pairs of "1 " are 3002 characters: still a long string.
  FakeHost fits;
  // Two bytes make one number and each number takes two characters, so the text is as long as the
  // blob. One more pair would give 3004 characters, past the limit.
  const std::vector<uint8_t> ones(3002, 1);
  ProtocolMessage n = Message(MSG_BOTMENU);
  n.AddData(16, ones.data(), ones.size());
  records::HandleBotmenu(fits, n);
  EXPECT_EQ(Text(fits.attributes, QV_BOTMENU_QUESTION).size(), 3002u);
}

// ---- floats, bytes, caps, reasons -------------------------------------------

TEST(HudRecords, OpacityIsAFloatOrZero) {
  struct Case {
    const char* name;
    bool asFloat;
    // When false, neither record is added below and asFloat has no effect.
    bool present;
    float stored;
  } cases[] = {
      {"float", true, true, 0.75f},
      {"missing", true, false, 0.0f},
      {"sent as an int", false, true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // The seed differs from each expected result, so the two cases that expect 0 show a real write
    // and not an untouched attribute.
    host.attributes.SetFloat(QV_HUD_ELEMENT_OPACITY, 9.0f);
    ProtocolMessage m = Message(MSG_HUD_CREATE);
    if (c.present && c.asFloat) m.AddFloat(292, 0.75f);
    if (c.present && !c.asFloat) m.AddInt(292, 1);
    records::HandleHudCreate(host, m);
    EXPECT_EQ(host.attributes.GetFloat(QV_HUD_ELEMENT_OPACITY), c.stored);
  }
}

TEST(HudRecords, CameraTypeIsASignedByte) {
  FakeHost host;
  ProtocolMessage m = Message(MSG_CAMERA);
  // 0xFF tells the readings apart: signed it is -1, unsigned it would be 255. 0x7F is the largest
  // signed byte and gives 127 either way, so it guards the upper end of the range.
  m.AddByte(203, 0xFF).AddByte(206, 0x7F);
  records::HandleCamera(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_CAMERA_LOCATION_TYPE), -1);
  EXPECT_EQ(host.attributes.GetInt(QV_CAMERA_TARGET_TYPE), 127);
}

// A long botgram is cut before it is stored, so 3500 characters lose their last 498 and the rest
// is kept. The bot menu texts above behave differently, as they are refused when too long.
TEST(HudRecords, BotgramTextCapIs3002) {
  struct Case {
    size_t sent;
    size_t stored;
  } cases[] = {{3002, 3002}, {3500, 3002}, {10, 10}};
  for (const Case& c : cases) {
    FakeHost host;
    ProtocolMessage m = Message(MSG_BOTGRAM);
    m.AddString(42, std::string(c.sent, 'b'));
    records::HandleBotgram(host, m);
    EXPECT_EQ(Text(host.attributes, QV_BOTGRAM_TEXT).size(), c.stored) << c.sent;
  }
}

// The reason is either stored for later or handed to the callback. In the second half the stored
// value must already be 0 while the callback runs, which the call log captures.
TEST(HudRecords, HudResultReasonWithAndWithoutCallback) {
  FakeHost none;
  ProtocolMessage m = Message(MSG_HUD_RESULT);
  m.AddInt(121, 12);
  records::HandleHudResult(none, m);
  EXPECT_EQ(none.reasons[2], 12);

  FakeHost with;
  with.InstallAll();
  records::HandleHudResult(with, m);
  // An ASSERT, because the next lines index the first call and the log could be empty.
  ASSERT_EQ(with.calls.size(), 1u);
  EXPECT_EQ(with.calls[0].argument, 12);
  // FakeHost samples the reason of callConn, which is World by default and so matches this
  // message; a Universe message would need callConn set first.
  EXPECT_EQ(with.calls[0].storedReason, 0);
  EXPECT_EQ(with.reasons[2], 0);
}

// No callback is installed, so the reason stays stored. It must land in entry 1, for the Universe
// connection, and leave the World entry 2 untouched, or a failure on one connection would be
// reported for the other.
TEST(HudRecords, UniverseMembersStoreTheUniverseReason) {
  FakeHost host;
  ProtocolMessage m = Message(MSG_FILE_RESULT);
  m.AddInt(121, 4);
  records::HandleFileResult(host, m);
  EXPECT_EQ(host.reasons[1], 4);
  EXPECT_EQ(host.reasons[2], 0);
}

}  // namespace
}  // namespace records_test
