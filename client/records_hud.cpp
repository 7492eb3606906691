/*
 * Turns botgram, file-offer, toolbar, sound, camera, bot-menu, HUD, laser-beam and dialog records
 * into attribute values followed by an event or callback. Each record kind is one row of kRoutes,
 * which ties a connection and message type to a field list, the slot to fire and an optional
 * custom step. The public handlers pass a fixed connection and type to Run, which finds the row
 * and hands it to RunRoute; general dispatch reaches the same rows through HudRoutes. Attributes
 * are written before the slot fires, so the new values are in place by then. Only the bot menu
 * needs a custom step, because its two data records must first become number texts.
 */
#include "client/records_hud.h"

#include <charconv>

#include "client/attribute_names.h"
#include "client/qv_reasons.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace records {

// ---- bot menu ---------------------------------------------------------------

std::string BotmenuNumberText(std::span<const uint8_t> blob) {
  // No fixed-size buffer: a lone byte 0xFF already prints "65535 ", more
  // than three characters per byte.
  std::string text;
  // Six characters cover the longest entry, five digits and a blank. The extra pair makes room for
  // an odd last byte: 5 bytes give 5 / 2 + 1 = 3 entries, so 18 characters.
  text.reserve((blob.size() / 2 + 1) * 6);
  // Stepping by two while reading only blob[i] keeps the index in range for an odd size too. The
  // bytes 5, 9, 200 give "5 65480 ", with the 9 skipped; an empty blob gives an empty text.
  for (size_t i = 0; i < blob.size(); i += 2) {
    // The cast through int8_t does the sign extension: 200 becomes -56 and then 65480. Going
    // straight from uint8_t to uint16_t would print 200 instead. The final unsigned type keeps a
    // minus sign out of the text.
    const auto number = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(blob[i])));
    char digits[8];
    // A 16-bit number has at most five digits, so the conversion cannot run out of room and its
    // error code needs no check. to_chars writes no terminator, which is why the append goes by
    // result.ptr.
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, result.ptr);
    text.push_back(' ');
  }
  return text;
}

namespace {

constexpr ConnectionKind U = ConnectionKind::Universe;
constexpr ConnectionKind W = ConnectionKind::World;

// The length limit applies to the finished text, not to the blob. 500 five-digit numbers make 3000
// characters and fit, while 501 make 3006 and leave the attribute with its previous text.
void StoreNumberText(AttributeTable& table, int attribute, const ProtocolMessage& message,
                     uint16_t tag) {
  const MessageAttribute* record = message.Find(tag, WIRE_DATA);
  // The setter refuses a text over 3003 characters and keeps the old one.
  table.SetString(attribute, BotmenuNumberText(DataOf(record, kDataCap)));
}

// Custom step of the bot-menu route. It calls Fire itself instead of FireAndReset, so the route's
// typeReset flag has no effect here; the row has it set to false.
void Botmenu(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ReadFields(host, route.conn, message, route.fields);
  // Both texts must be stored before Fire, or the event would run with the question and answer of
  // an earlier menu.
  StoreNumberText(host.Attributes(), QV_BOTMENU_QUESTION, message, TAG_DATA_1);
  StoreNumberText(host.Attributes(), QV_BOTMENU_ANSWER, message, TAG_DATA_2);
  // The argument is a constant 0 because kBotmenu has no reason row, so the result of ReadFields
  // is not needed.
  Fire(host, route.conn, route.notify, 0);
}

// ---- routes -----------------------------------------------------------------

constexpr FieldSpec kBotgram[] = {
    StringField(TAG_BOTGRAM_TEXT, QV_BOTGRAM_TEXT, kLongStringCap),
    StringField(TAG_BOTGRAM_FROM_NAME, QV_BOTGRAM_FROM_NAME, kLongStringCap),
    IntField(TAG_BOTGRAM_TYPE, QV_BOTGRAM_TYPE),
    IntField(TAG_BOTGRAM_FROM, QV_BOTGRAM_FROM),
};

// Go by the attribute column when reading these rows: the value under TAG_SESSION_NUMBER is stored
// as QV_FILE_ADDRESS and the one under TAG_ADDRESS as QV_FILE_PORT.
constexpr FieldSpec kFileOffer[] = {
    StringField(TAG_CITIZEN_NAME, QV_FILE_SENDER_NAME),
    IntField(TAG_CITIZEN_NUMBER, QV_FILE_SENDER),
    IntField(TAG_SESSION_NUMBER, QV_FILE_ADDRESS),
    IntField(TAG_ADDRESS, QV_FILE_PORT),
    IntField(TAG_FILE_SESSION, QV_FILE_SESSION),
};

constexpr FieldSpec kToolbar[] = {
    IntField(TAG_TOOLBAR_ID, QV_TOOLBAR_ID),
    IntField(TAG_TOOLBAR_SESSION, QV_TOOLBAR_SESSION),
};

constexpr FieldSpec kSound[] = {
    StringField(TAG_SOUND_NAME, QV_SOUND_NAME),
};

// Location and target are each described by a type, a session and an object name. The two types
// are read as signed bytes, unlike the sessions, which are full integers.
constexpr FieldSpec kCamera[] = {
    SignedByteField(TAG_CAMERA_LOCATION_TYPE, QV_CAMERA_LOCATION_TYPE),
    IntField(TAG_CAMERA_LOCATION_SESSION, QV_CAMERA_LOCATION_SESSION),
    StringField(TAG_CAMERA_LOCATION_OBJECT, QV_CAMERA_LOCATION_OBJECT),
    SignedByteField(TAG_CAMERA_TARGET_TYPE, QV_CAMERA_TARGET_TYPE),
    IntField(TAG_CAMERA_TARGET_SESSION, QV_CAMERA_TARGET_SESSION),
    StringField(TAG_CAMERA_TARGET_OBJECT, QV_CAMERA_TARGET_OBJECT),
};

// Holds only the sender's rows. The question and answer are missing on purpose, since Botmenu
// converts and stores them after these fields.
constexpr FieldSpec kBotmenu[] = {
    StringField(TAG_BOTMENU_FROM_NAME, QV_BOTMENU_FROM_NAME, kLongStringCap),
    IntField(TAG_BOTMENU_FROM_SESSION, QV_BOTMENU_FROM_SESSION),
};

// Opacity is the one float among these rows; positions, sizes and texture offsets are integers.
// The id and session attributes are shared with the click, delete and result records, so a later
// record of those kinds overwrites them.
constexpr FieldSpec kHudCreate[] = {
    IntField(TAG_HUD_ELEMENT_TYPE, QV_HUD_ELEMENT_TYPE),
    IntField(TAG_HUD_ELEMENT_ID, QV_HUD_ELEMENT_ID),
    IntField(TAG_HUD_ELEMENT_SESSION, QV_HUD_ELEMENT_SESSION),
    IntField(TAG_HUD_ELEMENT_ORIGIN, QV_HUD_ELEMENT_ORIGIN),
    IntField(TAG_HUD_ELEMENT_X, QV_HUD_ELEMENT_X),
    IntField(TAG_HUD_ELEMENT_Y, QV_HUD_ELEMENT_Y),
    IntField(TAG_HUD_ELEMENT_Z, QV_HUD_ELEMENT_Z),
    IntField(TAG_HUD_ELEMENT_FLAGS, QV_HUD_ELEMENT_FLAGS),
    StringField(TAG_HUD_ELEMENT_TEXT, QV_HUD_ELEMENT_TEXT),
    IntField(TAG_HUD_ELEMENT_COLOR, QV_HUD_ELEMENT_COLOR),
    FloatField(TAG_HUD_ELEMENT_OPACITY, QV_HUD_ELEMENT_OPACITY),
    IntField(TAG_HUD_ELEMENT_SIZE_X, QV_HUD_ELEMENT_SIZE_X),
    IntField(TAG_HUD_ELEMENT_SIZE_Y, QV_HUD_ELEMENT_SIZE_Y),
    IntField(TAG_HUD_ELEMENT_SIZE_Z, QV_HUD_ELEMENT_SIZE_Z),
    IntField(TAG_HUD_ELEMENT_TEXTURE_OFFSET_X, QV_HUD_ELEMENT_TEXTURE_OFFSET_X),
    IntField(TAG_HUD_ELEMENT_TEXTURE_OFFSET_Y, QV_HUD_ELEMENT_TEXTURE_OFFSET_Y),
};

constexpr FieldSpec kHudClick[] = {
    IntField(TAG_HUD_ELEMENT_ID, QV_HUD_ELEMENT_ID),
    IntField(TAG_HUD_ELEMENT_SESSION, QV_HUD_ELEMENT_SESSION),
    IntField(TAG_HUD_ELEMENT_CLICK_X, QV_HUD_ELEMENT_CLICK_X),
    IntField(TAG_HUD_ELEMENT_CLICK_Y, QV_HUD_ELEMENT_CLICK_Y),
    IntField(TAG_HUD_ELEMENT_CLICK_Z, QV_HUD_ELEMENT_CLICK_Z),
};

constexpr FieldSpec kHudDelete[] = {
    IntField(TAG_HUD_ELEMENT_ID, QV_HUD_ELEMENT_ID),
    IntField(TAG_HUD_ELEMENT_SESSION, QV_HUD_ELEMENT_SESSION),
};

// A clear names a session but no element. QV_HUD_ELEMENT_ID is not written, so during this event
// it does not identify anything about the clear.
constexpr FieldSpec kHudClear[] = {
    IntField(TAG_HUD_ELEMENT_SESSION, QV_HUD_ELEMENT_SESSION),
};

// Besides the reason, the result carries the id and session, which tell the callback which element
// it concerns.
constexpr FieldSpec kHudResult[] = {
    IntField(TAG_HUD_ELEMENT_ID, QV_HUD_ELEMENT_ID),
    IntField(TAG_HUD_ELEMENT_SESSION, QV_HUD_ELEMENT_SESSION),
    ReasonField(),
};

constexpr FieldSpec kLaserBeam[] = {
    IntField(TAG_LASER_BEAM_SOURCE_TYPE, QV_LASER_BEAM_SOURCE_TYPE),
    IntField(TAG_LASER_BEAM_SOURCE_ID, QV_LASER_BEAM_SOURCE_ID),
    IntField(TAG_LASER_BEAM_SOURCE_X, QV_LASER_BEAM_SOURCE_X),
    IntField(TAG_LASER_BEAM_SOURCE_Y, QV_LASER_BEAM_SOURCE_Y),
    IntField(TAG_LASER_BEAM_SOURCE_Z, QV_LASER_BEAM_SOURCE_Z),
    IntField(TAG_LASER_BEAM_TARGET_TYPE, QV_LASER_BEAM_TARGET_TYPE),
    IntField(TAG_LASER_BEAM_TARGET_ID, QV_LASER_BEAM_TARGET_ID),
    IntField(TAG_LASER_BEAM_TARGET_X, QV_LASER_BEAM_TARGET_X),
    IntField(TAG_LASER_BEAM_TARGET_Y, QV_LASER_BEAM_TARGET_Y),
    IntField(TAG_LASER_BEAM_TARGET_Z, QV_LASER_BEAM_TARGET_Z),
    IntField(TAG_LASER_BEAM_STYLE, QV_LASER_BEAM_STYLE),
    IntField(TAG_LASER_BEAM_COLOR, QV_LASER_BEAM_COLOR),
    StringField(TAG_LASER_BEAM_DEFINITION, QV_LASER_BEAM_DEFINITION, kLongStringCap),
};

constexpr FieldSpec kDialog[] = {
    IntField(TAG_DLG_ORIGINATOR_SESSION, QV_DLG_ORIGINATOR_SESSION),
    IntField(TAG_DLG_RECIPIENT_SESSION, QV_DLG_RECIPIENT_SESSION),
    IntField(TAG_DLG_REFERENCE, QV_DLG_REFERENCE),
    IntField(TAG_DLG_OPTION, QV_DLG_OPTION),
    StringField(TAG_DLG_TITLE, QV_DLG_TITLE),
    StringField(TAG_DLG_TEXT, QV_DLG_TEXT),
};

// An answer has its own set of attributes, so it does not overwrite the title, text or reference
// that a dialog record stored through kDialog.
constexpr FieldSpec kDialogAnswer[] = {
    IntField(TAG_DLG_ANSWER_ORIGINATOR_SESSION, QV_DLG_ANSWER_ORIGINATOR_SESSION),
    IntField(TAG_DLG_ANSWER_RECIPIENT_SESSION, QV_DLG_ANSWER_RECIPIENT_SESSION),
    IntField(TAG_DLG_ANSWER_REFERENCE, QV_DLG_ANSWER_REFERENCE),
    IntField(TAG_DLG_ANSWER_OPTION, QV_DLG_ANSWER_OPTION),
    StringField(TAG_DLG_ANSWER_TEXT, QV_DLG_ANSWER_TEXT),
};

// Columns are positional: connection, message type, handler name, fields, slot, typeReset, custom
// step. A null custom step means RunPlain handles the record. HUD_RESULT is the one callback here
// with ReasonMode::ResetBefore; the others use Kept. Each connection and type pair should appear
// once, since lookup stops at the first match.
const RecordRoute kRoutes[] = {
    {U, MSG_BOTGRAM, "HandleBotgram", kBotgram, EventSlot(QV_EVENT_BOTGRAM), false, nullptr},
    {U, MSG_BOTGRAM_RESULT, "HandleBotgramResult", kReasonOnly,
     CallbackSlot(QV_CALLBACK_BOTGRAM_RESULT, ReasonMode::Kept), false, nullptr},
    {U, MSG_FILE_OFFER, "HandleFileOffer", kFileOffer, EventSlot(QV_EVENT_FILE_OFFER), false,
     nullptr},
    {U, MSG_FILE_RESULT, "HandleFileResult", kReasonOnly,
     CallbackSlot(QV_CALLBACK_FILE_RESULT, ReasonMode::Kept), false, nullptr},
    {W, MSG_TOOLBAR, "HandleToolbar", kToolbar, EventSlot(QV_EVENT_TOOLBAR), false, nullptr},
    {W, MSG_SOUND, "HandleSound", kSound, EventSlot(QV_EVENT_SOUND), false, nullptr},
    {W, MSG_CAMERA, "HandleCamera", kCamera, EventSlot(QV_EVENT_CAMERA), false, nullptr},
    {W, MSG_BOTMENU, "HandleBotmenu", kBotmenu, EventSlot(QV_EVENT_BOTMENU), false, Botmenu},
    {W, MSG_BOTMENU_RESULT, "HandleBotmenuResult", kReasonOnly,
     CallbackSlot(QV_CALLBACK_BOTMENU_RESULT, ReasonMode::Kept), false, nullptr},
    {W, MSG_HUD_CREATE, "HandleHudCreate", kHudCreate, EventSlot(QV_EVENT_HUD_CREATE), false,
     nullptr},
    {W, MSG_HUD_CLICK, "HandleHudClick", kHudClick, EventSlot(QV_EVENT_HUD_CLICK), false, nullptr},
    {W, MSG_HUD_DELETE, "HandleHudDelete", kHudDelete, EventSlot(QV_EVENT_HUD_DELETE), false,
     nullptr},
    {W, MSG_HUD_CLEAR, "HandleHudClear", kHudClear, EventSlot(QV_EVENT_HUD_CLEAR), false, nullptr},
    {W, MSG_HUD_RESULT, "HandleHudResult", kHudResult,
     CallbackSlot(QV_CALLBACK_HUD_RESULT, ReasonMode::ResetBefore), false, nullptr},
    {W, MSG_LASER_BEAM, "HandleLaserBeam", kLaserBeam, EventSlot(QV_EVENT_LASER_BEAM), false,
     nullptr},
    {W, MSG_DIALOG, "HandleDialog", kDialog, EventSlot(QV_EVENT_DIALOG), false, nullptr},
    {W, MSG_DIALOG_ANSWER, "HandleDialogAnswer", kDialogAnswer, EventSlot(QV_EVENT_DIALOG_ANSWER),
     false, nullptr},
};

// RouteIn aborts the process when no row matches, so a new handler needs its row in kRoutes before
// it can be called.
void Run(RecordHost& host, ConnectionKind conn, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, conn, type), message);
}

}  // namespace

// The span views an array with static storage, so pointers to its rows, such as those FindRoute
// returns, stay valid while the program runs.
std::span<const RecordRoute> HudRoutes() {
  return kRoutes;
}

// Like the handlers below, this selects the route by its own constants and does not look at the
// type stored in the message. The caller must pass a message of the matching kind.
void HandleBotgram(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_BOTGRAM, m);
}
void HandleBotgramResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_BOTGRAM_RESULT, m);
}
void HandleFileOffer(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_FILE_OFFER, m);
}
void HandleFileResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, U, MSG_FILE_RESULT, m);
}
void HandleToolbar(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_TOOLBAR, m);
}
void HandleSound(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_SOUND, m);
}
void HandleCamera(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_CAMERA, m);
}
// The route's custom step takes over from RunPlain here and adds the two number texts.
void HandleBotmenu(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_BOTMENU, m);
}
void HandleBotmenuResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_BOTMENU_RESULT, m);
}
void HandleHudCreate(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_HUD_CREATE, m);
}
void HandleHudClick(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_HUD_CLICK, m);
}
void HandleHudDelete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_HUD_DELETE, m);
}
void HandleHudClear(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_HUD_CLEAR, m);
}
// The reason read from the record becomes the callback's argument, and the connection's reason
// from before the read is passed along with it by RunPlain.
void HandleHudResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_HUD_RESULT, m);
}
void HandleLaserBeam(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_LASER_BEAM, m);
}
void HandleDialog(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_DIALOG, m);
}
void HandleDialogAnswer(RecordHost& h, const ProtocolMessage& m) {
  Run(h, W, MSG_DIALOG_ANSWER, m);
}

}  // namespace records
