/*
 * Turns licence, CAV, shop item, shop transaction and purchase messages into attributes of the
 * host's table, then fires the callback or event slot named by the message's route. The named
 * handlers at the bottom go through Run, which finds the row in kRoutes by connection and type;
 * RunRoute then takes the plain path or one of the custom steps defined here. Custom steps add a
 * gate, split the field reads around the reason, or build data that a field row cannot describe.
 * They share the attribute table and the stored reason of the connection, so an attribute that a
 * step skips keeps the value of an earlier message.
 */
#include "client/records_shop.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/attribute_names.h"
#include "client/qv_reasons.h"
#include "net/message_types.h"
#include "net/range_list.h"
#include "net/record_tags.h"

// Sections:
//   tables        field rows, split where a reason or a gate stops a handler
//   gates         administrator and own-citizen checks
//   handlers      the members with code of their own
//   routes        the family's table

namespace records {

namespace {

constexpr ConnectionKind U = ConnectionKind::Universe;
constexpr ConnectionKind W = ConnectionKind::World;

// The rights list of the licence's transfer-show rights.
constexpr int32_t kLicenceRightsKey = -1;

// ---- tables -----------------------------------------------------------------

constexpr FieldSpec kLicenseHead[] = {
    ReasonField(),
    StringField(TAG_WORLD_NAME, QV_LICENSE_NAME),
};

// Read by LicenseAttributes after kLicenseHead, and then for reason 0 alone. A failed reply
// therefore leaves these attributes as an earlier reply set them.
constexpr FieldSpec kLicenseTail[] = {
    StringField(TAG_LICENSE_PASSWORD, QV_LICENSE_PASSWORD),
    StringField(TAG_LICENSE_EMAIL, QV_LICENSE_EMAIL),
    StringField(TAG_LICENSE_COMMENT, QV_LICENSE_COMMENT, kLongStringCap),
    StringField(TAG_LICENSE_XFER_SHOW_RIGHTS, QV_LICENSE_XFER_SHOW_RIGHTS),
    IntField(TAG_LICENSE_CREATION_TIME, QV_LICENSE_CREATION_TIME),
    IntField(TAG_LICENSE_EXPIRATION_TIME, QV_LICENSE_EXPIRATION_TIME),
    IntField(TAG_LICENSE_LAST_START, QV_LICENSE_LAST_START),
    IntField(TAG_LICENSE_LAST_STOP, QV_LICENSE_LAST_STOP),
    IntField(TAG_LICENSE_LAST_ADDRESS, QV_LICENSE_LAST_ADDRESS),
    IntField(TAG_LICENSE_LAST_PORT, QV_LICENSE_LAST_PORT),
    IntField(TAG_LICENSE_HIDDEN, QV_LICENSE_HIDDEN),
    IntField(TAG_LICENSE_ALLOW_TOURISTS, QV_LICENSE_ALLOW_TOURISTS),
    IntField(TAG_LICENSE_USERS, QV_LICENSE_USERS),
    IntField(TAG_LICENSE_RANGE, QV_LICENSE_RANGE),
    IntField(TAG_LICENSE_VOIP, QV_LICENSE_VOIP),
    IntField(TAG_LICENSE_PLUGINS, QV_LICENSE_PLUGINS),
    IntField(TAG_LICENSE_SHOP, QV_LICENSE_SHOP),
    IntField(TAG_LICENSE_OWNER, QV_LICENSE_OWNER),
};

// The key without a reason row. The notice and change routes fire events with it, and
// UniverseCav192 reads the reason itself before it reads these rows.
constexpr FieldSpec kCavKey[] = {
    IntField(TAG_CAV_CITIZEN, QV_CAV_CITIZEN),
    IntField(TAG_CAV_SESSION, QV_CAV_SESSION),
};

// The key of kCavReply matches kCavKey; the reason row in front makes ReadFields return the
// reply's reason, which CavWithDefinition needs to decide about the definition.
constexpr FieldSpec kCavReply[] = {
    ReasonField(),
    IntField(TAG_CAV_CITIZEN, QV_CAV_CITIZEN),
    IntField(TAG_CAV_SESSION, QV_CAV_SESSION),
};

// Read for both item replies before their reason is known to be 0, so the item number is stored
// for a failed reply too.
constexpr FieldSpec kShopItemHead[] = {
    ReasonField(),
    IntField(TAG_SHOPITEM_ID, QV_SHOPITEM_ID),
};

// The definition row must stay last: kShopItem202Tail is this table without its final row, here 8
// of 9. A row added after it would make MSG_SHOPITEM_202 read the definition and lose the new row.
constexpr FieldSpec kShopItemTail[] = {
    IntField(TAG_SHOPITEM_CREATION, QV_SHOPITEM_CREATION),
    IntField(TAG_SHOPITEM_EXPIRATION, QV_SHOPITEM_EXPIRATION),
    IntField(TAG_SHOPITEM_PRICE, QV_SHOPITEM_PRICE),
    IntField(TAG_SHOPITEM_TYPE, QV_SHOPITEM_TYPE),
    IntField(TAG_SHOPITEM_CHANGED, QV_SHOPITEM_CHANGED),
    StringField(TAG_SHOPITEM_CATEGORY, QV_SHOPITEM_CATEGORY),
    StringField(TAG_SHOPITEM_DESCRIPTION, QV_SHOPITEM_DESCRIPTION),
    StringField(TAG_SHOPITEM_OBJECT, QV_SHOPITEM_OBJECT),
    // Absent or empty empties the definition.
    DataField(TAG_SHOPITEM_DEFINITION, QV_SHOPITEM_DEFINITION, kDataCap),
};

// MSG_SHOPITEM_202 reads the same but the definition.
constexpr std::span<const FieldSpec> kShopItem202Tail =
    std::span<const FieldSpec>(kShopItemTail).first(std::size(kShopItemTail) - 1);

// Read in one go, with no split at the reason: AdministratorOnly hands the whole table to
// RunPlain, so the rows are read for a failed reply as well.
constexpr FieldSpec kShopItemChanged[] = {
    ReasonField(),
    IntField(TAG_SHOPITEM_ID, QV_SHOPITEM_ID),
    IntField(TAG_SHOPITEM_CHANGED, QV_SHOPITEM_CHANGED),
};

// Split from the total because the gate of OwnTransactionWith sits between the two reads. The
// citizen number is already stored when a record is dropped there; the total is not.
constexpr FieldSpec kShopTransTotalHead[] = {
    ReasonField(),
    IntField(TAG_SHOPTRANS_CITIZEN, QV_SHOPTRANS_CITIZEN),
};

constexpr FieldSpec kShopTransTotalTail[] = {
    IntField(TAG_SHOPTRANS_TOTAL, QV_SHOPTRANS_TOTAL),
};

// No reason row here, because ShopTrans210 passes kReasonOnly as the head and this table as the
// tail.
constexpr FieldSpec kShopTrans[] = {
    IntField(TAG_SHOPTRANS_ID, QV_SHOPTRANS_ID),
    IntField(TAG_SHOPTRANS_CITIZEN, QV_SHOPTRANS_CITIZEN),
    IntField(TAG_SHOPTRANS_ITEMID, QV_SHOPTRANS_ITEMID),
    IntField(TAG_SHOPTRANS_AMOUNT, QV_SHOPTRANS_AMOUNT),
    IntField(TAG_SHOPTRANS_SELLER, QV_SHOPTRANS_SELLER),
    IntField(TAG_SHOPTRANS_DATE, QV_SHOPTRANS_DATE),
    StringField(TAG_SHOPTRANS_COMMENT, QV_SHOPTRANS_COMMENT),
};

// The rows of kShopTrans with the reason in front. MSG_SHOPTRANS_207 has a gate that needs nothing
// from the record, so a single plain read is enough.
constexpr FieldSpec kShopTrans207[] = {
    ReasonField(),
    IntField(TAG_SHOPTRANS_ID, QV_SHOPTRANS_ID),
    IntField(TAG_SHOPTRANS_CITIZEN, QV_SHOPTRANS_CITIZEN),
    IntField(TAG_SHOPTRANS_ITEMID, QV_SHOPTRANS_ITEMID),
    IntField(TAG_SHOPTRANS_AMOUNT, QV_SHOPTRANS_AMOUNT),
    IntField(TAG_SHOPTRANS_SELLER, QV_SHOPTRANS_SELLER),
    IntField(TAG_SHOPTRANS_DATE, QV_SHOPTRANS_DATE),
    StringField(TAG_SHOPTRANS_COMMENT, QV_SHOPTRANS_COMMENT),
};

// The rows of kShopTrans plus the iterator and more values. There is no reason row, so
// ShopTransList fires with the reason already stored for the universe connection.
constexpr FieldSpec kShopTransList[] = {
    IntField(TAG_SHOPTRANS_ID, QV_SHOPTRANS_ID),
    IntField(TAG_SHOPTRANS_CITIZEN, QV_SHOPTRANS_CITIZEN),
    IntField(TAG_SHOPTRANS_ITEMID, QV_SHOPTRANS_ITEMID),
    IntField(TAG_SHOPTRANS_AMOUNT, QV_SHOPTRANS_AMOUNT),
    IntField(TAG_SHOPTRANS_SELLER, QV_SHOPTRANS_SELLER),
    IntField(TAG_SHOPTRANS_DATE, QV_SHOPTRANS_DATE),
    StringField(TAG_SHOPTRANS_COMMENT, QV_SHOPTRANS_COMMENT),
    IntField(TAG_SHOPTRANS_ITERATOR, QV_SHOPTRANS_ITERATOR),
    IntField(TAG_SHOPTRANS_MORE, QV_SHOPTRANS_MORE),
};

constexpr FieldSpec kPurchase[] = {
    IntField(TAG_PURCHASE_KIND, QV_PURCHASE_KIND),
    IntField(TAG_PURCHASE_TYPE, QV_PURCHASE_TYPE),
    IntField(TAG_PURCHASE_COSTS, QV_PURCHASE_COSTS),
};

// The universe answer carries a reason, unlike kPurchase, which belongs to an event on the world
// connection.
constexpr FieldSpec kPurchaseResult[] = {
    ReasonField(),
    IntField(TAG_PURCHASE_KIND, QV_PURCHASE_KIND),
    IntField(TAG_PURCHASE_TYPE, QV_PURCHASE_TYPE),
    IntField(TAG_PURCHASE_COSTS, QV_PURCHASE_COSTS),
};

// Has neither a reason nor a definition row. ShopItem216 fires with the stored reason and empties
// the definition itself.
constexpr FieldSpec kShopItem216[] = {
    IntField(TAG_SHOPITEM_ID, QV_SHOPITEM_ID),
    IntField(TAG_SHOPITEM_TYPE, QV_SHOPITEM_TYPE),
    IntField(TAG_SHOPITEM_PRICE, QV_SHOPITEM_PRICE),
    IntField(TAG_SHOPITEM_CREATION, QV_SHOPITEM_CREATION),
    IntField(TAG_SHOPITEM_EXPIRATION, QV_SHOPITEM_EXPIRATION),
    StringField(TAG_SHOPITEM_CATEGORY, QV_SHOPITEM_CATEGORY),
    StringField(TAG_SHOPITEM_DESCRIPTION, QV_SHOPITEM_DESCRIPTION),
    StringField(TAG_SHOPITEM_OBJECT, QV_SHOPITEM_OBJECT),
};

// ---- gates ------------------------------------------------------------------

// The own citizen's record, or any record for an administrator.
bool OwnRecordOrAdministrator(RecordHost& host, int32_t citizen) {
  // Two zeros compare equal here, so a caller must turn away a host without a citizen number
  // first, as OwnTransactionWith does.
  return citizen == host.OwnCitizen() || IsAdministrator(host);
}

// ---- handlers ---------------------------------------------------------------

void AdministratorOnly(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  // The gate comes before any read, so a dropped message changes neither the attributes nor the
  // stored reason.
  if (!IsAdministrator(host)) return;
  // RunPlain and not RunRoute: this function is the route's custom step, and RunRoute would lead
  // back into it.
  RunPlain(host, route, message);
}

// Administrator gate, then head, then the tail and the rights list for reason 0. The slot fires
// for a failed reply as well, with the name and the reason as the fresh values.
void LicenseAttributes(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  if (!IsAdministrator(host)) return;
  const int32_t reason = ReadFields(host, U, message, kLicenseHead);
  if (reason == 0) {
    ReadFields(host, U, message, kLicenseTail);
    AttributeTable& table = host.Attributes();
    // The rights text goes through the host's list under kLicenceRightsKey and comes back
    // formatted, so the attribute and the list agree. The tail must have been read before this,
    // since the text is taken from the attribute it fills.
    RangeList::Parse(host.Rights(), kLicenceRightsKey,
                     table.GetString(QV_LICENSE_XFER_SHOW_RIGHTS));
    table.SetString(QV_LICENSE_XFER_SHOW_RIGHTS,
                    RangeList::Format(host.Rights(), kLicenceRightsKey));
  }
  Fire(host, U, route.notify, reason);
}

// Serves MSG_CAV on both connections, which is why the connection comes from the route and is not
// fixed to U as in the neighbouring steps.
void CavWithDefinition(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  const int32_t reason = ReadFields(host, route.conn, message, route.fields);
  AttributeTable& table = host.Attributes();
  if (reason == 0) {
    // The definition is stored outside the field table because it depends on the reason, which is
    // known after the fields have been read.
    StoreData(table, QV_CAV_DEFINITION, message.Find(TAG_CAV_DEFINITION, WIRE_DATA), kDataCap);
  } else {
    // A failed reply empties the definition, so the callback cannot take the data of an earlier
    // reply for this one's.
    table.SetData(QV_CAV_DEFINITION, nullptr, 0);
  }
  Fire(host, route.conn, route.notify, reason);
}

// Writes the length as a 32-bit value directly behind the data area, at offset kCavScratchData. It
// is copied bytewise because the scratch area is a plain byte span with no promised alignment for
// an integer.
void StoreScratchLength(std::span<uint8_t> scratch, uint32_t length) {
  const auto value = static_cast<int32_t>(length);
  std::memcpy(scratch.data() + kCavScratchData, &value, sizeof value);
}

// Appends the pieces in tags 1, 2, 3 ... (first WIRE_DATA record of each)
// until a tag is missing. One pass indexes the pieces: a chain of distinct
// consecutive tags is never longer than the message's record count, so the
// counter is bounded by it and cannot wrap.
void AssembleCav(RecordHost& host, const ProtocolMessage& message, std::span<uint8_t> scratch) {
  const size_t records = message.RecordCount();
  // One slot more than there are records, so that a tag can serve as the index and slot 0 stays
  // unused. The pointers refer to records owned by the message and are used during this call
  // alone.
  std::vector<const MessageAttribute*> pieceByTag(records + 1, nullptr);
  for (const auto& record : message.Records()) {
    // Records of another wire type or with a tag outside 1 to the record count are passed over.
    // With a repeated tag the first record wins, because a filled slot is not replaced.
    const size_t tag = record->Tag();
    if (record->WireType() == WIRE_DATA && tag >= 1 && tag <= records &&
        pieceByTag[tag] == nullptr) {
      pieceByTag[tag] = record.get();
    }
  }

  size_t length = 0;
  // The walk stops at the first empty slot. With data records tagged 1, 2 and 4 among five
  // records, pieces 1 and 2 are joined, slot 3 is empty and piece 4 is left out. Their order in
  // the message does not matter.
  for (size_t tag = 1; tag <= records && pieceByTag[tag] != nullptr; ++tag) {
    const std::span<const uint8_t> piece = DataOf(pieceByTag[tag], kMaxCavDefinition);
    // Pieces that fill the area exactly still pass. The test comes before the copy, so nothing is
    // written past the data area into the length behind it.
    if (length + piece.size() > kMaxCavDefinition) {
      // The length keeps the pieces appended so far; the data is gone.
      std::memset(scratch.data(), 0, kCavScratchData);
      // The caller clears this stored reason before it starts the assembly; clearing it later
      // would wipe out this value.
      host.LastReason(U) = kCavTooLongReason;
      return;
    }
    // An empty piece may come with a null pointer, which memcpy must not get even for zero bytes.
    // Such a piece adds nothing but does not end the chain.
    if (!piece.empty()) std::memcpy(scratch.data() + length, piece.data(), piece.size());
    length += piece.size();
    // Stored after each piece, not once at the end. Pieces of 100 and 50 bytes give 100, then 150;
    // if a third one does not fit, 150 remains.
    StoreScratchLength(scratch, static_cast<uint32_t>(length));
  }
}

// Reads the reason, clears the stored one, stores the key, rebuilds the scratch area and fires.
// The outcome reaches the host by two ways: the message's reason through the slot, and a failed
// assembly through the stored universe reason.
void UniverseCav192(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  // The handler keeps the reason for itself; the stored one is cleared.
  const int32_t reason = ReadField(host, U, message, ReasonField());
  host.LastReason(U) = 0;
  ReadFields(host, U, message, route.fields);

  const std::span<uint8_t> scratch = host.CavScratch();
  // A scratch area that is too small is left untouched, and the slot fires all the same.
  if (scratch.size() >= kCavScratchSize) {
    // Clearing comes before the reason is looked at, so a failed reply leaves zero data and length
    // 0, not the definition of an earlier message.
    std::fill_n(scratch.begin(), kCavScratchSize, uint8_t{0});
    if (reason == 0) AssembleCav(host, message, scratch);
  }
  // The message's reason, 0 even when the pieces did not fit.
  Fire(host, U, route.notify, reason);
}

// Common body of the two item replies. There is no gate; the tail is read for reason 0, and the
// slot fires for either outcome.
void ShopItemWith(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message,
                  std::span<const FieldSpec> tail, bool emptyDefinition) {
  const int32_t reason = ReadFields(host, U, message, kShopItemHead);
  if (reason == 0) ReadFields(host, U, message, tail);
  // Done whatever the reason is, because a table without the definition row would leave an earlier
  // item's definition next to this item's number.
  if (emptyDefinition) host.Attributes().SetData(QV_SHOPITEM_DEFINITION, nullptr, 0);
  Fire(host, U, route.notify, reason);
}

// Does not ask for an emptied definition: the last row of its tail handles that for reason 0, and
// a failed reply keeps the definition that was there.
void ShopItem(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ShopItemWith(host, route, message, kShopItemTail, false);
}

// The shortened tail and the emptied definition belong together; with one and not the other, the
// definition of another item could stay visible.
void ShopItem202(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ShopItemWith(host, route, message, kShopItem202Tail, true);
}

// A citizen's transaction reply: nothing for a non-citizen; the head (with
// the reason) is read, then a record of another citizen (tag 362) is
// dropped unless the own citizen is an administrator, clearing the stored
// reason; otherwise the tail is read and the slot fires.
void OwnTransactionWith(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message,
                        std::span<const FieldSpec> head, std::span<const FieldSpec> tail) {
  // Tested before the administrator rule, so a host with citizen number 0 gets nothing here even
  // when its privilege number is 1.
  if (host.OwnCitizen() == 0) return;
  const int32_t reason = ReadFields(host, U, message, head);
  // The citizen is taken from the message, not from the attribute, since the head of ShopTrans210
  // does not store it. For own citizen 7 a record of citizen 9 is dropped here, unless the
  // privilege number is 1.
  if (!OwnRecordOrAdministrator(host, message.GetInt(TAG_SHOPTRANS_CITIZEN))) {
    host.LastReason(U) = 0;
    return;
  }
  // Read whatever the reason is, unlike the tails of the licence and item replies.
  ReadFields(host, U, message, tail);
  Fire(host, U, route.notify, reason);
}

// Its head already holds the citizen row, so that number is stored even for a record the gate
// drops.
void ShopTransTotal(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  OwnTransactionWith(host, route, message, kShopTransTotalHead, kShopTransTotalTail);
}

// Here the head is the reason alone; the route's own fields, with the citizen among them, are
// stored after the gate has passed.
void ShopTrans210(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  OwnTransactionWith(host, route, message, kReasonOnly, route.fields);
}

void ShopTransList(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  const int32_t own = host.OwnCitizen();
  // A citizen number of 0 does not count as a match, so a record for citizen 0 cannot pass for a
  // host without a number. Privilege number 1 passes even then, unlike in OwnTransactionWith.
  const bool passes = own == 1 || (own != 0 && own == message.GetInt(TAG_SHOPTRANS_CITIZEN)) ||
                      host.OwnPrivilege() == 1;
  if (!passes) return;
  // No field has been stored up to here, so a dropped entry leaves the attributes and the stored
  // reason alone.
  ReadFields(host, U, message, route.fields);
  // No reason record: the callback sees the universe reason as it stands.
  Fire(host, U, route.notify, host.LastReason(U));
}

void ShopItem216(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  // Without a registered callback the message is ignored as a whole, so the item attributes keep
  // their earlier values.
  if (!IsAdministrator(host) || !host.HasCallback(route.notify.slot)) return;
  ReadFields(host, U, message, route.fields);
  // The message brings no definition, and an earlier item's data would otherwise appear to belong
  // to this one.
  host.Attributes().SetData(QV_SHOPITEM_DEFINITION, nullptr, 0);
  Fire(host, U, route.notify, host.LastReason(U));
}

// ---- routes -----------------------------------------------------------------

constexpr std::span<const FieldSpec> kHeadInCode{};

// A row is found by connection and type together: MSG_CAV, MSG_CAV_CHANGE and MSG_CAV_RESULT
// appear once for U and once for W, with different slots or reason modes. Rows with kHeadInCode
// have custom steps that name their own tables, so changing the fields in such a row has no effect
// on what is read. No row here resets QV_OBJECT_TYPE.
const RecordRoute kRoutes[] = {
    {U, MSG_LICENSE_ATTRIBUTES, "HandleLicenseAttributes", kHeadInCode,
     CallbackSlot(QV_CALLBACK_LICENSE_ATTRIBUTES, ReasonMode::Kept), false, LicenseAttributes},
    {U, MSG_LICENSE_RESULT, "HandleLicenseResult", kLicenseHead,
     CallbackSlot(QV_CALLBACK_LICENSE_RESULT, ReasonMode::Kept), false, AdministratorOnly},
    {U, MSG_CAV_NOTICE, "HandleUniverseCavNotice", kCavKey, EventSlot(QV_EVENT_UNIVERSE_CAV_NOTICE),
     false, nullptr},
    {U, MSG_CAV_CHANGE, "HandleUniverseCavChange", kCavKey, EventSlot(QV_EVENT_UNIVERSE_CAV_CHANGE),
     false, nullptr},
    {U, MSG_CAV, "HandleUniverseCav", kCavReply,
     CallbackSlot(QV_CALLBACK_UNIVERSE_CAV, ReasonMode::ResetBefore), false, CavWithDefinition},
    {U, MSG_CAV_RESULT, "HandleUniverseCavResult", kCavReply,
     CallbackSlot(QV_CALLBACK_UNIVERSE_CAV_RESULT, ReasonMode::ResetBefore), false, nullptr},
    {U, MSG_CAV_192, "HandleUniverseCav192", kCavKey,
     CallbackSlot(QV_CALLBACK_UNIVERSE_CAV_192, ReasonMode::Kept), false, UniverseCav192},
    {U, MSG_SHOPITEM, "HandleShopItem", kHeadInCode,
     CallbackSlot(QV_CALLBACK_SHOPITEM, ReasonMode::Kept), false, ShopItem},
    {U, MSG_SHOPITEM_CHANGED, "HandleShopItemChanged", kShopItemChanged,
     CallbackSlot(QV_CALLBACK_SHOPITEM_CHANGED, ReasonMode::Kept), false, AdministratorOnly},
    {U, MSG_SHOPITEM_202, "HandleShopItem202", kHeadInCode,
     CallbackSlot(QV_CALLBACK_SHOPITEM_202, ReasonMode::Kept), false, ShopItem202},
    {U, MSG_SHOPTRANS_TOTAL, "HandleShopTransTotal", kHeadInCode,
     CallbackSlot(QV_CALLBACK_SHOPTRANS_TOTAL, ReasonMode::ResetAfter), false, ShopTransTotal},
    {U, MSG_SHOPTRANS_207, "HandleShopTrans207", kShopTrans207,
     CallbackSlot(QV_CALLBACK_SHOPTRANS_207, ReasonMode::ResetAfter), false, AdministratorOnly},
    {U, MSG_SHOPTRANS_LIST, "HandleShopTransList", kShopTransList,
     CallbackSlot(QV_CALLBACK_SHOPTRANS_LIST, ReasonMode::ResetAfter), false, ShopTransList},
    {U, MSG_SHOPTRANS_210, "HandleShopTrans210", kShopTrans,
     CallbackSlot(QV_CALLBACK_SHOPTRANS_210, ReasonMode::ResetAfter), false, ShopTrans210},
    {U, MSG_PURCHASE_RESULT, "HandleUniversePurchase", kPurchaseResult,
     CallbackSlot(QV_CALLBACK_PURCHASE, ReasonMode::ResetAfter), false, nullptr},
    {U, MSG_SHOPITEM_216, "HandleShopItem216", kShopItem216,
     CallbackSlot(QV_CALLBACK_SHOPITEM_216, ReasonMode::ResetAfter), false, ShopItem216},
    {W, MSG_CAV_CHANGE, "HandleWorldCavChange", kCavKey, EventSlot(QV_EVENT_WORLD_CAV_CHANGE),
     false, nullptr},
    {W, MSG_CAV, "HandleWorldCav", kCavReply,
     CallbackSlot(QV_CALLBACK_WORLD_CAV, ReasonMode::ResetAfter), false, CavWithDefinition},
    {W, MSG_CAV_RESULT, "HandleWorldCavResult", kCavReply,
     CallbackSlot(QV_CALLBACK_WORLD_CAV_RESULT, ReasonMode::Kept), false, nullptr},
    {W, MSG_PURCHASE, "HandleWorldPurchase", kPurchase, EventSlot(QV_EVENT_PURCHASE), false,
     nullptr},
};

// RouteIn returns a reference and has no way to report a miss, so each pair passed from the
// handlers below needs its row in kRoutes.
void Run(RecordHost& host, ConnectionKind conn, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, conn, type), message);
}

}  // namespace

// Either number is enough: citizen 5 with privilege number 1 passes, and so does citizen 1 with
// any privilege.
bool IsAdministrator(RecordHost& host) {
  return host.OwnCitizen() == 1 || host.OwnPrivilege() == 1;
}

// The span views the static table, so it stays valid for the whole run and needs no owner.
std::span<const RecordRoute> ShopRoutes() {
  return kRoutes;
}

// This and the following functions differ in connection and type alone. They use the rows that
// ShopRoutes gives out, so a gate or reason mode changed in the table changes them too.
void HandleLicenseAttributes(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_LICENSE_ATTRIBUTES, m);
}
void HandleLicenseResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_LICENSE_RESULT, m);
}
void HandleUniverseCavNotice(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_CAV_NOTICE, m);
}
void HandleUniverseCavChange(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_CAV_CHANGE, m);
}
void HandleUniverseCav(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_CAV, m);
}
void HandleUniverseCavResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_CAV_RESULT, m);
}
void HandleUniverseCav192(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_CAV_192, m);
}
void HandleShopItem(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPITEM, m);
}
void HandleShopItemChanged(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPITEM_CHANGED, m);
}
void HandleShopItem202(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPITEM_202, m);
}
void HandleShopTransTotal(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPTRANS_TOTAL, m);
}
void HandleShopTrans207(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPTRANS_207, m);
}
void HandleShopTransList(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPTRANS_LIST, m);
}
void HandleShopTrans210(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPTRANS_210, m);
}
void HandleUniversePurchase(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_PURCHASE_RESULT, m);
}
void HandleShopItem216(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_SHOPITEM_216, m);
}
// From here on the world connection is passed; with U the same message type would pick the
// universe row and fire another slot.
void HandleWorldCavChange(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_CAV_CHANGE, m);
}
void HandleWorldCav(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_CAV, m);
}
void HandleWorldCavResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_CAV_RESULT, m);
}
void HandleWorldPurchase(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_PURCHASE, m);
}

}  // namespace records
