// Shop, purchase, licence and CAV records: a row per message, the
// administrator and own-citizen gates as a table, the replies that stop on a
// reason, the rights normalisation, and the CAV definition and assembly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/records_shop.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

// The value 1 opens the administrator gate as an own citizen number for each gated message in
// kGates. The rows below that carry it belong to those gated messages; without it their handlers
// would return before writing a field.
constexpr int32_t kAdmin = 1;

// Rows are keyed by connection and message type together, because MSG_CAV, MSG_CAV_RESULT and
// MSG_CAV_CHANGE occur once for the universe and once for the world with different slots. The
// initialisers are positional, so a row that needs kAdmin at the end must also spell out the value
// before it. MSG_SHOPTRANS_LIST and MSG_SHOPITEM_216 have no reason entry: their handlers use the
// reason already stored for the universe, which a gate test below checks.
const Row kShopRows[] = {
    {"HandleLicenseAttributes",
     ConnectionKind::Universe,
     MSG_LICENSE_ATTRIBUTES,
     {{121, K::Reason, 0},
      {88, K::Str, QV_LICENSE_NAME},
      {90, K::Str, QV_LICENSE_PASSWORD},
      {83, K::Str, QV_LICENSE_EMAIL},
      {81, K::LongStr, QV_LICENSE_COMMENT},
      {82, K::Int, QV_LICENSE_CREATION_TIME},
      {84, K::Int, QV_LICENSE_EXPIRATION_TIME},
      {87, K::Int, QV_LICENSE_LAST_START},
      {398, K::Int, QV_LICENSE_LAST_STOP},
      {86, K::Int, QV_LICENSE_LAST_ADDRESS},
      {397, K::Int, QV_LICENSE_LAST_PORT},
      {85, K::Int, QV_LICENSE_HIDDEN},
      {92, K::Int, QV_LICENSE_ALLOW_TOURISTS},
      {93, K::Int, QV_LICENSE_USERS},
      {91, K::Int, QV_LICENSE_RANGE},
      {263, K::Int, QV_LICENSE_VOIP},
      {264, K::Int, QV_LICENSE_PLUGINS},
      {372, K::Int, QV_LICENSE_SHOP},
      {378, K::Int, QV_LICENSE_OWNER}},
     true,
     QV_CALLBACK_LICENSE_ATTRIBUTES,
     0,
     kAdmin},
    {"HandleLicenseResult",
     ConnectionKind::Universe,
     MSG_LICENSE_RESULT,
     {{121, K::Reason, 0}, {88, K::Str, QV_LICENSE_NAME}},
     true,
     QV_CALLBACK_LICENSE_RESULT,
     77,
     kAdmin},
    {"HandleUniverseCavNotice",
     ConnectionKind::Universe,
     MSG_CAV_NOTICE,
     {{233, K::Int, QV_CAV_CITIZEN}, {235, K::Int, QV_CAV_SESSION}},
     false,
     QV_EVENT_UNIVERSE_CAV_NOTICE},
    {"HandleUniverseCavChange",
     ConnectionKind::Universe,
     MSG_CAV_CHANGE,
     {{233, K::Int, QV_CAV_CITIZEN}, {235, K::Int, QV_CAV_SESSION}},
     false,
     QV_EVENT_UNIVERSE_CAV_CHANGE},
    {"HandleUniverseCav",
     ConnectionKind::Universe,
     MSG_CAV,
     {{121, K::Reason, 0},
      {233, K::Int, QV_CAV_CITIZEN},
      {235, K::Int, QV_CAV_SESSION},
      {234, K::Data, QV_CAV_DEFINITION}},
     true,
     QV_CALLBACK_UNIVERSE_CAV,
     0},
    {"HandleUniverseCavResult",
     ConnectionKind::Universe,
     MSG_CAV_RESULT,
     {{121, K::Reason, 0}, {233, K::Int, QV_CAV_CITIZEN}, {235, K::Int, QV_CAV_SESSION}},
     true,
     QV_CALLBACK_UNIVERSE_CAV_RESULT},
    {"HandleUniverseCav192",
     ConnectionKind::Universe,
     MSG_CAV_192,
     {{121, K::Reason, 0}, {233, K::Int, QV_CAV_CITIZEN}, {235, K::Int, QV_CAV_SESSION}},
     true,
     QV_CALLBACK_UNIVERSE_CAV_192,
     0},
    {"HandleShopItem",
     ConnectionKind::Universe,
     MSG_SHOPITEM,
     {{121, K::Reason, 0},
      {351, K::Int, QV_SHOPITEM_ID},
      {352, K::Int, QV_SHOPITEM_CREATION},
      {353, K::Int, QV_SHOPITEM_EXPIRATION},
      {354, K::Int, QV_SHOPITEM_PRICE},
      {355, K::Int, QV_SHOPITEM_TYPE},
      {371, K::Int, QV_SHOPITEM_CHANGED},
      {356, K::Str, QV_SHOPITEM_CATEGORY},
      {357, K::Str, QV_SHOPITEM_DESCRIPTION},
      {358, K::Str, QV_SHOPITEM_OBJECT},
      {360, K::Data, QV_SHOPITEM_DEFINITION}},
     true,
     QV_CALLBACK_SHOPITEM,
     0},
    {"HandleShopItemChanged",
     ConnectionKind::Universe,
     MSG_SHOPITEM_CHANGED,
     {{121, K::Reason, 0}, {351, K::Int, QV_SHOPITEM_ID}, {371, K::Int, QV_SHOPITEM_CHANGED}},
     true,
     QV_CALLBACK_SHOPITEM_CHANGED,
     77,
     kAdmin},
    {"HandleShopItem202",
     ConnectionKind::Universe,
     MSG_SHOPITEM_202,
     {{121, K::Reason, 0},
      {351, K::Int, QV_SHOPITEM_ID},
      {352, K::Int, QV_SHOPITEM_CREATION},
      {353, K::Int, QV_SHOPITEM_EXPIRATION},
      {354, K::Int, QV_SHOPITEM_PRICE},
      {355, K::Int, QV_SHOPITEM_TYPE},
      {371, K::Int, QV_SHOPITEM_CHANGED},
      {356, K::Str, QV_SHOPITEM_CATEGORY},
      {357, K::Str, QV_SHOPITEM_DESCRIPTION},
      {358, K::Str, QV_SHOPITEM_OBJECT}},
     true,
     QV_CALLBACK_SHOPITEM_202,
     0},
    {"HandleShopTransTotal",
     ConnectionKind::Universe,
     MSG_SHOPTRANS_TOTAL,
     {{121, K::Reason, 0}, {362, K::Int, QV_SHOPTRANS_CITIZEN}, {368, K::Int, QV_SHOPTRANS_TOTAL}},
     true,
     QV_CALLBACK_SHOPTRANS_TOTAL,
     77,
     kAdmin},
    {"HandleShopTrans207",
     ConnectionKind::Universe,
     MSG_SHOPTRANS_207,
     {{121, K::Reason, 0},
      {361, K::Int, QV_SHOPTRANS_ID},
      {362, K::Int, QV_SHOPTRANS_CITIZEN},
      {363, K::Int, QV_SHOPTRANS_ITEMID},
      {364, K::Int, QV_SHOPTRANS_AMOUNT},
      {366, K::Int, QV_SHOPTRANS_SELLER},
      {365, K::Int, QV_SHOPTRANS_DATE},
      {367, K::Str, QV_SHOPTRANS_COMMENT}},
     true,
     QV_CALLBACK_SHOPTRANS_207,
     77,
     kAdmin},
    {"HandleShopTransList",
     ConnectionKind::Universe,
     MSG_SHOPTRANS_LIST,
     {{361, K::Int, QV_SHOPTRANS_ID},
      {362, K::Int, QV_SHOPTRANS_CITIZEN},
      {363, K::Int, QV_SHOPTRANS_ITEMID},
      {364, K::Int, QV_SHOPTRANS_AMOUNT},
      {366, K::Int, QV_SHOPTRANS_SELLER},
      {365, K::Int, QV_SHOPTRANS_DATE},
      {367, K::Str, QV_SHOPTRANS_COMMENT},
      {369, K::Int, QV_SHOPTRANS_ITERATOR},
      {370, K::Int, QV_SHOPTRANS_MORE}},
     true,
     QV_CALLBACK_SHOPTRANS_LIST,
     77,
     kAdmin},
    {"HandleShopTrans210",
     ConnectionKind::Universe,
     MSG_SHOPTRANS_210,
     {{121, K::Reason, 0},
      {361, K::Int, QV_SHOPTRANS_ID},
      {362, K::Int, QV_SHOPTRANS_CITIZEN},
      {363, K::Int, QV_SHOPTRANS_ITEMID},
      {364, K::Int, QV_SHOPTRANS_AMOUNT},
      {366, K::Int, QV_SHOPTRANS_SELLER},
      {365, K::Int, QV_SHOPTRANS_DATE},
      {367, K::Str, QV_SHOPTRANS_COMMENT}},
     true,
     QV_CALLBACK_SHOPTRANS_210,
     77,
     kAdmin},
    {"HandleUniversePurchase",
     ConnectionKind::Universe,
     MSG_PURCHASE_RESULT,
     {{121, K::Reason, 0},
      {379, K::Int, QV_PURCHASE_KIND},
      {380, K::Int, QV_PURCHASE_TYPE},
      {381, K::Int, QV_PURCHASE_COSTS}},
     true,
     QV_CALLBACK_PURCHASE},
    {"HandleShopItem216",
     ConnectionKind::Universe,
     MSG_SHOPITEM_216,
     {{351, K::Int, QV_SHOPITEM_ID},
      {355, K::Int, QV_SHOPITEM_TYPE},
      {354, K::Int, QV_SHOPITEM_PRICE},
      {352, K::Int, QV_SHOPITEM_CREATION},
      {353, K::Int, QV_SHOPITEM_EXPIRATION},
      {356, K::Str, QV_SHOPITEM_CATEGORY},
      {357, K::Str, QV_SHOPITEM_DESCRIPTION},
      {358, K::Str, QV_SHOPITEM_OBJECT}},
     true,
     QV_CALLBACK_SHOPITEM_216,
     77,
     kAdmin},
    {"HandleWorldCavChange",
     ConnectionKind::World,
     MSG_CAV_CHANGE,
     {{233, K::Int, QV_CAV_CITIZEN}, {235, K::Int, QV_CAV_SESSION}},
     false,
     QV_EVENT_WORLD_CAV_CHANGE},
    {"HandleWorldCav",
     ConnectionKind::World,
     MSG_CAV,
     {{121, K::Reason, 0},
      {233, K::Int, QV_CAV_CITIZEN},
      {235, K::Int, QV_CAV_SESSION},
      {234, K::Data, QV_CAV_DEFINITION}},
     true,
     QV_CALLBACK_WORLD_CAV,
     0},
    {"HandleWorldCavResult",
     ConnectionKind::World,
     MSG_CAV_RESULT,
     {{121, K::Reason, 0}, {233, K::Int, QV_CAV_CITIZEN}, {235, K::Int, QV_CAV_SESSION}},
     true,
     QV_CALLBACK_WORLD_CAV_RESULT},
    {"HandleWorldPurchase",
     ConnectionKind::World,
     MSG_PURCHASE,
     {{379, K::Int, QV_PURCHASE_KIND},
      {380, K::Int, QV_PURCHASE_TYPE},
      {381, K::Int, QV_PURCHASE_COSTS}},
     false,
     QV_EVENT_PURCHASE},
};

// This loop and the next two run over the same table, so a new row in kShopRows is checked for
// full, missing and wrongly typed records without further code.
TEST(ShopRecords, EveryFieldLandsInItsAttributeAndOneSlotFires) {
  for (const Row& row : kShopRows) ExpectFullRow(row);
}

// Attributes outlive a message, so a record that is left out has to reset its attribute; otherwise
// a callback would read the value of an earlier message.
TEST(ShopRecords, MissingRecordsClearTheirAttributes) {
  for (const Row& row : kShopRows) ExpectEmptyRow(row);
}

// A tag match alone is not enough for a handler to take a record: the wire type has to match too,
// or the attribute is treated as if no record came.
TEST(ShopRecords, RecordsOfAnotherWireTypeCountAsMissing) {
  for (const Row& row : kShopRows) ExpectWrongWireTypeIgnored(row);
}

// ---- gates ------------------------------------------------------------------

struct GateCase {
  // Shown through SCOPED_TRACE, so that a failure inside the shared loop names its case.
  const char* name;
  uint16_t type;
  // 0 stands for an instance that is not logged in as a citizen; 1 counts as administrator.
  int32_t ownCitizen;
  // Only 1 counts as administrator here; the "item changed, citizen" case has privilege 5 and is
  // still refused.
  int32_t ownPrivilege;
  int32_t recordCitizen;  // tag 362
  // What the handler did: wrote the record's fields, called back.
  bool written;
  bool called;
  // Three results are possible. 55 means the handler returned before touching the stored reason, 8
  // means the message's reason was stored and stays after the callback, and 0 means the stored
  // reason was reset, either around a callback or because the record belongs to someone else.
  int32_t universeReasonAfter;  // the message carries reason 8; stored starts 55
};

// Three kinds of gate are covered. TOTAL and 210 need a non-zero own citizen, then an own record
// or an administrator. LIST differs twice: privilege 1 passes even with citizen 0, and a foreign
// record leaves the reason at 55 instead of 0. The remaining messages admit administrators only.
// The cases with own citizen 0 and record citizen 0 matter because a bare comparison, 0 == 0,
// would wrongly take the record as the user's own.
const GateCase kGates[] = {
    // own citizen number 0: nothing at all, not even the reason
    {"total, not a citizen", MSG_SHOPTRANS_TOTAL, 0, 0, 0, false, false, 55},
    {"total, not a citizen, privilege 1", MSG_SHOPTRANS_TOTAL, 0, 1, 0, false, false, 55},
    {"total, own record", MSG_SHOPTRANS_TOTAL, 5, 0, 5, true, true, 0},
    {"total, someone else's", MSG_SHOPTRANS_TOTAL, 5, 0, 6, false, false, 0},
    {"total, administrator citizen 1", MSG_SHOPTRANS_TOTAL, 1, 0, 6, true, true, 0},
    {"total, administrator privilege 1", MSG_SHOPTRANS_TOTAL, 5, 1, 6, true, true, 0},
    {"210, not a citizen", MSG_SHOPTRANS_210, 0, 1, 0, false, false, 55},
    {"210, own record", MSG_SHOPTRANS_210, 5, 0, 5, true, true, 0},
    {"210, someone else's", MSG_SHOPTRANS_210, 5, 0, 6, false, false, 0},
    {"210, administrator", MSG_SHOPTRANS_210, 1, 0, 6, true, true, 0},
    {"list, not a citizen, privilege 1", MSG_SHOPTRANS_LIST, 0, 1, 6, true, true, 0},
    {"list, not a citizen", MSG_SHOPTRANS_LIST, 0, 0, 0, false, false, 55},
    {"list, own record", MSG_SHOPTRANS_LIST, 5, 0, 5, true, true, 0},
    {"list, someone else's", MSG_SHOPTRANS_LIST, 5, 0, 6, false, false, 55},
    {"list, citizen 1", MSG_SHOPTRANS_LIST, 1, 0, 6, true, true, 0},
    {"207, citizen", MSG_SHOPTRANS_207, 5, 0, 5, false, false, 55},
    {"207, citizen 1", MSG_SHOPTRANS_207, 1, 0, 5, true, true, 0},
    {"207, privilege 1", MSG_SHOPTRANS_207, 7, 1, 5, true, true, 0},
    {"licence, citizen", MSG_LICENSE_ATTRIBUTES, 5, 0, 0, false, false, 55},
    {"licence, citizen 1", MSG_LICENSE_ATTRIBUTES, 1, 0, 0, true, true, 8},
    {"licence result, citizen", MSG_LICENSE_RESULT, 5, 0, 0, false, false, 55},
    {"licence result, privilege 1", MSG_LICENSE_RESULT, 0, 1, 0, true, true, 8},
    {"item changed, citizen", MSG_SHOPITEM_CHANGED, 5, 5, 0, false, false, 55},
    {"item changed, citizen 1", MSG_SHOPITEM_CHANGED, 1, 0, 0, true, true, 8},
    {"216, citizen", MSG_SHOPITEM_216, 5, 0, 0, false, false, 55},
    {"216, citizen 1", MSG_SHOPITEM_216, 1, 0, 0, true, true, 0},
};

// An attribute each member writes from its record, and the tag it comes from.
std::pair<uint16_t, int> MarkerOf(uint16_t type) {
  // The citizen attribute from tag 362 cannot serve as marker, since the TOTAL handler stores it
  // even for a refused record. The default covers 210, LIST and 207; a new message type in kGates
  // that does not write QV_SHOPTRANS_ID needs its own case.
  switch (type) {
    case MSG_SHOPTRANS_TOTAL:
      return {368, QV_SHOPTRANS_TOTAL};
    case MSG_LICENSE_ATTRIBUTES:
    case MSG_LICENSE_RESULT:
      return {88, QV_LICENSE_NAME};
    case MSG_SHOPITEM_CHANGED:
    case MSG_SHOPITEM_216:
      return {351, QV_SHOPITEM_ID};
    default:
      return {361, QV_SHOPTRANS_ID};
  }
}

// Each case starts from sentinels, sends one message with a marker record and then checks three
// separate effects: the attribute, the number of callbacks and the stored reason.
TEST(ShopGates, AdministratorAndOwnCitizen) {
  for (const GateCase& c : kGates) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // Callbacks have to be installed even for the attribute check, because MSG_SHOPITEM_216 writes
    // nothing when no callback is there.
    host.InstallAll();
    host.callConn = ConnectionKind::Universe;
    host.ownCitizen = c.ownCitizen;
    host.ownPrivilege = c.ownPrivilege;
    // 55 differs both from the 8 in the message and from the reset value 0, so the three outcomes
    // cannot be confused.
    host.reasons[1] = 55;
    const auto [tag, attribute] = MarkerOf(c.type);
    // An unset integer reads as 0, the same as a cleared one, so -1 is needed to prove that a
    // refused message neither wrote nor cleared the marker. The string below does the same for the
    // licence name.
    host.attributes.SetInt(attribute, -1);
    host.attributes.SetString(attribute, "unset");
    host.attributes.SetInt(QV_SHOPTRANS_CITIZEN, -1);
    ProtocolMessage m = Message(c.type);
    m.AddInt(121, 8).AddInt(362, c.recordCitizen);
    // The marker has to be sent in the wire type its handler expects; an integer under tag 88
    // would count as a missing name.
    if (attribute == QV_LICENSE_NAME) {
      m.AddString(tag, "name");
    } else {
      m.AddInt(tag, 42);
    }
    // Dispatch returns true for refused messages as well: the result says that the type has a
    // handler on this connection, not that the gate let the record through.
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::Universe, m));
    if (attribute == QV_LICENSE_NAME) {
      EXPECT_EQ(Text(host.attributes, attribute), c.written ? "name" : "unset");
    } else {
      EXPECT_EQ(host.attributes.GetInt(attribute), c.written ? 42 : -1);
    }
    EXPECT_EQ(host.calls.size(), c.called ? 1u : 0u);
    EXPECT_EQ(host.reasons[1], c.universeReasonAfter);
  }
}

// The TOTAL handler stores the record's citizen before it compares it with the own one. With own
// citizen 5 and record citizen 6, the citizen attribute becomes 6, then the gate stops the handler
// and the total stays 99 instead of 1000.
TEST(ShopGates, TotalForAnotherCitizenStoresOnlyTheCitizen) {
  FakeHost host;
  host.InstallAll();
  host.ownCitizen = 5;
  host.attributes.SetInt(QV_SHOPTRANS_TOTAL, 99);
  ProtocolMessage m = Message(MSG_SHOPTRANS_TOTAL);
  m.AddInt(121, 0).AddInt(362, 6).AddInt(368, 1000);
  records::HandleShopTransTotal(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_SHOPTRANS_CITIZEN), 6);
  EXPECT_EQ(host.attributes.GetInt(QV_SHOPTRANS_TOTAL), 99);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.reasons[1], 0);
}

// Unlike TOTAL, this handler compares first and stores afterwards, so the citizen stays 3 although
// the record says 6. The message's reason 4 does not survive either: a foreign record leaves 0
// behind, here without a callback installed.
TEST(ShopGates, Trans210ForAnotherCitizenWritesNoField) {
  FakeHost host;
  host.ownCitizen = 5;
  host.attributes.SetInt(QV_SHOPTRANS_CITIZEN, 3);
  ProtocolMessage m = Message(MSG_SHOPTRANS_210);
  m.AddInt(121, 4).AddInt(362, 6).AddInt(361, 1);
  records::HandleShopTrans210(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_SHOPTRANS_CITIZEN), 3);
  EXPECT_EQ(host.reasons[1], 0);
}

// Own citizen 1 passes the gate, so the missing callback is the only thing that stops the handler.
// It has to stop before any side effect: the id 42 is not stored, the old two-byte definition
// stays and the stored reason 55 is not used up.
TEST(ShopGates, Item216WithoutCallbackChangesNothing) {
  FakeHost host;
  host.ownCitizen = 1;
  host.reasons[1] = 55;
  const uint8_t def[] = {1, 2};
  host.attributes.SetData(QV_SHOPITEM_DEFINITION, def, 2);
  ProtocolMessage m = Message(MSG_SHOPITEM_216);
  m.AddInt(351, 42);
  records::HandleShopItem216(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_SHOPITEM_ID), 0);
  EXPECT_EQ(host.attributes.GetData(QV_SHOPITEM_DEFINITION).size(), 2u);
  EXPECT_EQ(host.reasons[1], 55);
}

// The message carries reason 8 as a decoy. The callback must receive the 31 that was stored
// before, and the stored value is reset to 0 so that it is not reported again.
TEST(ShopGates, ListAndItem216CallBackWithTheStoredUniverseReason) {
  for (uint16_t type : {MSG_SHOPTRANS_LIST, MSG_SHOPITEM_216}) {
    FakeHost host;
    host.InstallAll();
    host.ownCitizen = 1;
    host.reasons[1] = 31;
    ProtocolMessage m = Message(type);
    m.AddInt(121, 8);
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::Universe, m));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].argument, 31) << type;
    EXPECT_EQ(host.reasons[1], 0);
  }
}

// ---- replies that stop on a reason ------------------------------------------

TEST(ShopRecords, LicenseWithReasonWritesOnlyTheName) {
  // The name is written before the reason is checked, so that the callback can tell which licence
  // failed. Everything after the check is skipped: the password stays "kept" and the user count
  // stays at its unset 0 instead of 50. The reason is still stored after the callback.
  FakeHost host;
  host.InstallAll();
  host.ownCitizen = 1;
  host.attributes.SetString(QV_LICENSE_PASSWORD, "kept");
  ProtocolMessage m = Message(MSG_LICENSE_ATTRIBUTES);
  m.AddInt(121, 1).AddString(88, "lic").AddString(90, "new").AddInt(93, 50);
  records::HandleLicenseAttributes(host, m);
  EXPECT_EQ(Text(host.attributes, QV_LICENSE_NAME), "lic");
  EXPECT_EQ(Text(host.attributes, QV_LICENSE_PASSWORD), "kept");
  EXPECT_EQ(host.attributes.GetInt(QV_LICENSE_USERS), 0);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].argument, 1);
  EXPECT_EQ(host.reasons[1], 1);
}

// Traced through the cases: in "5~1, 3" the range runs backwards and is dropped, which leaves "3";
// in "1~5, 9" the comma gives way to a single space; in "3, *" the star moves to the front; an
// empty list stays empty. The result is stored without a callback installed.
TEST(ShopRecords, LicenseRightsAreNormalised) {
  struct Case {
    const char* received;
    const char* stored;
  } cases[] = {{"5~1, 3", "3"}, {"1~5, 9", "1~5 9"}, {"3, *", "* 3"}, {"", ""}};
  for (const Case& c : cases) {
    FakeHost host;
    host.ownPrivilege = 1;
    ProtocolMessage m = Message(MSG_LICENSE_ATTRIBUTES);
    m.AddString(328, c.received);
    records::HandleLicenseAttributes(host, m);
    EXPECT_EQ(Text(host.attributes, QV_LICENSE_XFER_SHOW_RIGHTS), c.stored) << c.received;
  }
}

// The id is stored before the reason stops the handler, so it becomes 4 while the price stays 9
// instead of 100.
TEST(ShopRecords, ShopItemWithReasonLeavesEverythingButTheId) {
  for (uint16_t type : {MSG_SHOPITEM, MSG_SHOPITEM_202}) {
    SCOPED_TRACE(type);
    FakeHost host;
    const uint8_t def[] = {1, 2, 3};
    host.attributes.SetData(QV_SHOPITEM_DEFINITION, def, 3);
    host.attributes.SetInt(QV_SHOPITEM_PRICE, 9);
    ProtocolMessage m = Message(type);
    // The definition record is one byte long, so a stored size of 1 would show that it was taken
    // in spite of the reason. The accepted sizes are 3 (kept) and 0 (emptied).
    m.AddInt(121, 2).AddInt(351, 4).AddInt(354, 100).AddData(360, def, 1);
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::Universe, m));
    EXPECT_EQ(host.attributes.GetInt(QV_SHOPITEM_ID), 4);
    EXPECT_EQ(host.attributes.GetInt(QV_SHOPITEM_PRICE), 9);
    // MSG_SHOPITEM_202 empties the definition whatever the reason.
    EXPECT_EQ(host.attributes.GetData(QV_SHOPITEM_DEFINITION).size(),
              type == MSG_SHOPITEM ? 3u : 0u);
  }
}

// A definition longer than 4094 bytes is cut, not refused: 5000 bytes sent leave 4094 stored. The
// one-byte old value makes the middle case meaningful, since it has to disappear when no record
// comes.
TEST(ShopRecords, ShopItemDefinitionIsReplacedCutOrEmptied) {
  struct Case {
    size_t sent;  // 0: no record
    size_t stored;
  } cases[] = {{10, 10}, {0, 0}, {5000, 4094}};
  for (const Case& c : cases) {
    FakeHost host;
    const uint8_t old[] = {7};
    host.attributes.SetData(QV_SHOPITEM_DEFINITION, old, 1);
    ProtocolMessage m = Message(MSG_SHOPITEM);
    const std::vector<uint8_t> blob(c.sent, 0x33);
    // For size 0 the record is left out altogether, so the case tests a missing record and not an
    // empty one.
    if (c.sent) m.AddData(360, blob.data(), blob.size());
    records::HandleShopItem(host, m);
    EXPECT_EQ(host.attributes.GetData(QV_SHOPITEM_DEFINITION).size(), c.stored) << c.sent;
  }
}

// ---- CAV definition ---------------------------------------------------------

TEST(CavRecords, DefinitionOnlyOnSuccess) {
  // The old definition is two bytes long and the new one ten, so the stored size tells the
  // outcomes apart: 10 is replaced, 0 is emptied, and 2 would mean a stale definition was left
  // beside a failed reply.
  struct Case {
    const char* name;
    ConnectionKind conn;
    int32_t reason;
    bool callback;
    size_t stored;
    // The connections differ when no callback is installed: the universe keeps reason 5 stored,
    // while the world ends at 0. With a callback, both hand over 5 as the argument and end at 0.
    int32_t reasonAfter;
  } cases[] = {
      {"world, success", ConnectionKind::World, 0, false, 10, 0},
      {"world, reason 5", ConnectionKind::World, 5, false, 0, 0},
      {"world, reason 5, callback", ConnectionKind::World, 5, true, 0, 0},
      {"universe, success", ConnectionKind::Universe, 0, false, 10, 0},
      {"universe, reason 5", ConnectionKind::Universe, 5, false, 0, 5},
      {"universe, reason 5, callback", ConnectionKind::Universe, 5, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    const uint8_t old[] = {1, 1};
    host.attributes.SetData(QV_CAV_DEFINITION, old, 2);
    if (c.callback) host.InstallAll();
    ProtocolMessage m = Message(MSG_CAV);
    const std::vector<uint8_t> def(10, 0x44);
    m.AddInt(121, c.reason).AddData(234, def.data(), def.size());
    ASSERT_TRUE(records::DispatchRecord(host, c.conn, m));
    EXPECT_EQ(host.attributes.GetData(QV_CAV_DEFINITION).size(), c.stored);
    // Stored reasons are held per connection; the index 1 used in the other tests is the
    // universe's.
    EXPECT_EQ(host.reasons[static_cast<int>(c.conn)], c.reasonAfter);
    if (c.callback) {
      ASSERT_EQ(host.calls.size(), 1u);
      EXPECT_EQ(host.calls[0].argument, c.reason);
    }
  }
}

// ---- CAV assembly -----------------------------------------------------------

int32_t ScratchLength(const FakeHost& host) {
  // The length is a 32-bit integer placed directly behind the data bytes. Copying it out with
  // memcpy works at any offset, where a cast pointer would need an aligned address.
  int32_t length;
  std::memcpy(&length, host.scratch.data() + records::kCavScratchData, sizeof length);
  return length;
}

// The loop stops before the length field, which may be non-zero. When the data area is completely
// full, from equals its size and the result is true without a byte being read.
bool ScratchDataIsZeroFrom(const FakeHost& host, size_t from) {
  for (size_t i = from; i < records::kCavScratchData; ++i) {
    if (host.scratch[i] != 0) return false;
  }
  return true;
}

// Each piece is filled with the low byte of its tag, so the assembled data shows which piece
// landed where. Tags that differ by 256 would look alike. The reason is left out, which lets
// assembly go ahead; a test that needs one adds tag 121 itself.
ProtocolMessage CavMessage(const std::vector<std::pair<uint16_t, size_t>>& pieces) {
  ProtocolMessage m = Message(MSG_CAV_192);
  m.AddInt(233, 12).AddInt(235, 13);
  for (const auto& [tag, size] : pieces) {
    std::vector<uint8_t> piece(size, static_cast<uint8_t>(tag));
    m.AddData(tag, piece.data(), piece.size());
  }
  return m;
}

struct AssemblyCase {
  const char* name;
  std::vector<std::pair<uint16_t, size_t>> pieces;
  // After an overflow this is still the length of the pieces that did fit, although their bytes
  // have been zeroed.
  int32_t length;
  bool cleared;  // the data bytes were zeroed after an overflow
  // An overflow leaves 17 as the stored universe reason; a gap in the tags is no error and leaves
  // 0.
  int32_t universeReason;
};

// The limit is 65535 bytes. 65000 + 535 reaches it exactly and passes; 65000 + 15000 = 80000 goes
// over. In the second case 40000 + 40000 fails, and the third piece is not tried, though 40000 +
// 1000 would fit. Chains start at tag 1, so a lone piece 2 gives length 0.
const AssemblyCase kAssemblies[] = {
    {"one piece", {{1, 100}}, 100, false, 0},
    {"40000 + 40000 + 1000 overflows at the second",
     {{1, 40000}, {2, 40000}, {3, 1000}},
     40000,
     true,
     17},
    {"a missing tag 2 ends the chain", {{1, 50}, {3, 60}}, 50, false, 0},
    {"exactly 65535", {{1, 65000}, {2, 535}}, 65535, false, 0},
    {"80000 in all", {{1, 65000}, {2, 15000}}, 65000, true, 17},
    {"order of records does not matter", {{2, 20}, {1, 10}}, 30, false, 0},
    {"no piece 1", {{2, 20}}, 0, false, 0},
};

TEST(CavAssembly, PiecesAppendUntilAGapOrOverflow) {
  for (const AssemblyCase& c : kAssemblies) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.InstallAll();
    host.callConn = ConnectionKind::Universe;
    records::HandleUniverseCav192(host, CavMessage(c.pieces));
    EXPECT_EQ(ScratchLength(host), c.length);
    EXPECT_EQ(host.reasons[1], c.universeReason);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].slot, QV_CALLBACK_UNIVERSE_CAV_192);
    // The argument is 0 even in the overflow cases. The 17 is found only in the stored reason,
    // which is still set once the handler has returned.
    EXPECT_EQ(host.calls[0].argument, 0);
    EXPECT_EQ(host.attributes.GetInt(QV_CAV_CITIZEN), 12);
    EXPECT_EQ(host.attributes.GetInt(QV_CAV_SESSION), 13);
    if (c.cleared) {
      EXPECT_TRUE(ScratchDataIsZeroFrom(host, 0));
    } else {
      // Pieces in tag order, then zeros.
      size_t at = 0;
      // This rebuilds the expected layout independently of the record order. For pieces {2, 20}
      // and {1, 10}, tag 1 covers bytes 0 to 9, tag 2 covers 10 to 29, and tag 3 is absent, so the
      // loop ends with at = 30.
      for (uint16_t tag = 1;; ++tag) {
        size_t size = 0;
        for (const auto& [t, s] : c.pieces) {
          if (t == tag) size = s;
        }
        if (size == 0) break;
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(host.scratch[at + i], tag);
        at += size;
      }
      // Checks that nothing is written behind the last piece, such as the 60 bytes of tag 3 when
      // tag 2 is missing.
      EXPECT_TRUE(ScratchDataIsZeroFrom(host, at));
    }
  }
}

// With a reason, the ten-byte piece is ignored and both length and data are zero. The callback
// gets 9 as its argument, but the stored reason is already 0 while it runs, so code inside the
// callback has to use the argument.
TEST(CavAssembly, ReasonSkipsAssemblyClearsScratchAndIsKeptForTheCallback) {
  FakeHost host;
  host.InstallAll();
  host.callConn = ConnectionKind::Universe;
  ProtocolMessage m = CavMessage({{1, 10}});
  m.AddInt(121, 9);
  records::HandleUniverseCav192(host, m);
  EXPECT_EQ(ScratchLength(host), 0);
  EXPECT_TRUE(ScratchDataIsZeroFrom(host, 0));
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].argument, 9);
  EXPECT_EQ(host.calls[0].storedReason, 0);
  EXPECT_EQ(host.reasons[1], 0);
}

// Tag 2 is present but is a string, so it counts as a gap. The length stays 10, and the data byte
// under tag 3 is not appended. Assembly needs no installed callback.
TEST(CavAssembly, PiecesOfAnotherWireTypeEndTheChain) {
  FakeHost host;
  ProtocolMessage m = CavMessage({{1, 10}});
  m.AddString(2, "not data");
  const uint8_t three[] = {3};
  m.AddData(3, three, 1);
  records::HandleUniverseCav192(host, m);
  EXPECT_EQ(ScratchLength(host), 10);
}

TEST(CavAssembly, HostileTags0To65535EndWithoutWrapping) {
  // 65536 one-byte pieces, tags 0 to 65535: tags 1 to 65535 fill the area
  // exactly; a 16-bit counter would wrap to tag 0 and go on for ever, and
  // a rescan per piece would take billions of steps.
  ProtocolMessage m = Message(MSG_CAV_192);
  // The counter is 32 bits wide because a uint16_t would never exceed 0xFFFF and this loop would
  // not end. Tag 121 is sent as data here, so it is not read as a reason and does not stop the
  // assembly.
  for (uint32_t tag = 0; tag <= 0xFFFF; ++tag) {
    const uint8_t byte = static_cast<uint8_t>(tag);
    m.AddData(static_cast<uint16_t>(tag), &byte, 1);
  }
  FakeHost host;
  const auto start = std::chrono::steady_clock::now();
  records::HandleUniverseCav192(host, m);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ScratchLength(host), 65535);
  // Filling the area to the last byte is not an overflow.
  EXPECT_EQ(host.reasons[1], 0);
  // The first byte comes from tag 1, which shows that tag 0 is not part of the chain; the last
  // one, at index 65534, comes from tag 65535.
  EXPECT_EQ(host.scratch[0], 1);
  EXPECT_EQ(host.scratch[65534], 0xFF);
  // The bound is generous on purpose: it is there to catch a search through all records for each
  // piece, not to measure speed.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The destroyed flag suppresses only the callback. The scratch area is still filled, so its length
// is 5 as for a live instance.
TEST(CavAssembly, DestroyedInstanceAssemblesButDoesNotCall) {
  FakeHost host;
  host.InstallAll();
  host.destroyed = true;
  records::HandleUniverseCav192(host, CavMessage({{1, 5}}));
  EXPECT_EQ(ScratchLength(host), 5);
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace records_test
