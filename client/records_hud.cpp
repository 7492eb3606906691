#include "client/records_hud.h"

#include <charconv>

#include "client/qv_reasons.h"
#include "net/attribute_names.h"
#include "net/message_types.h"

namespace records {

// ===== bot menu =====

std::string BotmenuNumberText(std::span<const uint8_t> blob) {
  // No fixed-size buffer: a lone byte 0xFF already prints "65535 ", more
  // than three characters per byte.
  std::string text;
  text.reserve((blob.size() / 2 + 1) * 6);
  for (size_t i = 0; i < blob.size(); i += 2) {
    const auto number = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(blob[i])));
    char digits[8];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, result.ptr);
    text.push_back(' ');
  }
  return text;
}

namespace {

constexpr Conn U = Conn::Universe;
constexpr Conn W = Conn::World;

void StoreNumberText(AttributeTable& table, int attribute, const ProtocolMessage& message,
                     uint16_t tag) {
  const MessageAttribute* record = message.Find(tag, WIRE_DATA);
  // The setter refuses a text over 3003 characters and keeps the old one.
  table.SetString(attribute, BotmenuNumberText(DataOf(record, kDataCap)));
}

void Botmenu(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ReadFields(host, route.conn, message, route.fields);
  StoreNumberText(host.Attributes(), QV_BOTMENU_QUESTION, message, 16);
  StoreNumberText(host.Attributes(), QV_BOTMENU_ANSWER, message, 17);
  Fire(host, route.conn, route.notify, 0);
}

// ===== routes =====

constexpr FieldSpec kBotgram[] = {
    StringField(42, QV_BOTGRAM_TEXT, kLongStringCap),
    StringField(41, QV_BOTGRAM_FROM_NAME, kLongStringCap),
    IntField(44, QV_BOTGRAM_TYPE),
    IntField(40, QV_BOTGRAM_FROM),
};

constexpr FieldSpec kFileOffer[] = {
    StringField(58, QV_FILE_SENDER_NAME), IntField(59, QV_FILE_SENDER),
    IntField(140, QV_FILE_ADDRESS),       IntField(26, QV_FILE_PORT),
    IntField(120, QV_FILE_SESSION),
};

constexpr FieldSpec kToolbar[] = {
    IntField(168, QV_TOOLBAR_ID),
    IntField(169, QV_TOOLBAR_SESSION),
};

constexpr FieldSpec kSound[] = {
    StringField(202, QV_SOUND_NAME),
};

constexpr FieldSpec kCamera[] = {
    SignedByteField(203, QV_CAMERA_LOCATION_TYPE), IntField(205, QV_CAMERA_LOCATION_SESSION),
    StringField(204, QV_CAMERA_LOCATION_OBJECT),   SignedByteField(206, QV_CAMERA_TARGET_TYPE),
    IntField(208, QV_CAMERA_TARGET_SESSION),       StringField(207, QV_CAMERA_TARGET_OBJECT),
};

constexpr FieldSpec kBotmenu[] = {
    StringField(214, QV_BOTMENU_FROM_NAME, kLongStringCap),
    IntField(213, QV_BOTMENU_FROM_SESSION),
};

constexpr FieldSpec kHudCreate[] = {
    IntField(282, QV_HUD_ELEMENT_TYPE),
    IntField(283, QV_HUD_ELEMENT_ID),
    IntField(284, QV_HUD_ELEMENT_SESSION),
    IntField(285, QV_HUD_ELEMENT_ORIGIN),
    IntField(286, QV_HUD_ELEMENT_X),
    IntField(287, QV_HUD_ELEMENT_Y),
    IntField(288, QV_HUD_ELEMENT_Z),
    IntField(289, QV_HUD_ELEMENT_FLAGS),
    StringField(290, QV_HUD_ELEMENT_TEXT),
    IntField(291, QV_HUD_ELEMENT_COLOR),
    FloatField(292, QV_HUD_ELEMENT_OPACITY),
    IntField(293, QV_HUD_ELEMENT_SIZE_X),
    IntField(294, QV_HUD_ELEMENT_SIZE_Y),
    IntField(295, QV_HUD_ELEMENT_SIZE_Z),
    IntField(299, QV_HUD_ELEMENT_TEXTURE_OFFSET_X),
    IntField(300, QV_HUD_ELEMENT_TEXTURE_OFFSET_Y),
};

constexpr FieldSpec kHudClick[] = {
    IntField(283, QV_HUD_ELEMENT_ID),      IntField(284, QV_HUD_ELEMENT_SESSION),
    IntField(296, QV_HUD_ELEMENT_CLICK_X), IntField(297, QV_HUD_ELEMENT_CLICK_Y),
    IntField(298, QV_HUD_ELEMENT_CLICK_Z),
};

constexpr FieldSpec kHudDelete[] = {
    IntField(283, QV_HUD_ELEMENT_ID),
    IntField(284, QV_HUD_ELEMENT_SESSION),
};

constexpr FieldSpec kHudClear[] = {
    IntField(284, QV_HUD_ELEMENT_SESSION),
};

constexpr FieldSpec kHudResult[] = {
    IntField(283, QV_HUD_ELEMENT_ID),
    IntField(284, QV_HUD_ELEMENT_SESSION),
    ReasonField(),
};

constexpr FieldSpec kLaserBeam[] = {
    IntField(331, QV_LASER_BEAM_SOURCE_TYPE),
    IntField(332, QV_LASER_BEAM_SOURCE_ID),
    IntField(333, QV_LASER_BEAM_SOURCE_X),
    IntField(334, QV_LASER_BEAM_SOURCE_Y),
    IntField(335, QV_LASER_BEAM_SOURCE_Z),
    IntField(336, QV_LASER_BEAM_TARGET_TYPE),
    IntField(337, QV_LASER_BEAM_TARGET_ID),
    IntField(338, QV_LASER_BEAM_TARGET_X),
    IntField(339, QV_LASER_BEAM_TARGET_Y),
    IntField(340, QV_LASER_BEAM_TARGET_Z),
    IntField(341, QV_LASER_BEAM_STYLE),
    IntField(342, QV_LASER_BEAM_COLOR),
    StringField(343, QV_LASER_BEAM_DEFINITION, kLongStringCap),
};

constexpr FieldSpec kDialog[] = {
    IntField(382, QV_DLG_ORIGINATOR_SESSION), IntField(383, QV_DLG_RECIPIENT_SESSION),
    IntField(384, QV_DLG_REFERENCE),          IntField(385, QV_DLG_OPTION),
    StringField(386, QV_DLG_TITLE),           StringField(387, QV_DLG_TEXT),
};

constexpr FieldSpec kDialogAnswer[] = {
    IntField(388, QV_DLG_ANSWER_ORIGINATOR_SESSION),
    IntField(389, QV_DLG_ANSWER_RECIPIENT_SESSION),
    IntField(390, QV_DLG_ANSWER_REFERENCE),
    IntField(391, QV_DLG_ANSWER_OPTION),
    StringField(392, QV_DLG_ANSWER_TEXT),
};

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

void Run(RecordHost& host, Conn conn, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, conn, type), message);
}

}  // namespace

std::span<const RecordRoute> HudRoutes() {
  return kRoutes;
}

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
