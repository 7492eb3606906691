// Chat and console handlers.
#include "client/chat.h"

#include "client/client_instance.h"
#include "client/records_routes.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace chat {

bool WorldLineFires(int32_t type, int32_t channel) {
  if (type == kWhisperType) return true;
  switch (channel) {
    case 0:
    case 1:
    case 2:
    case 16:
    case 32:
    case 64:
    case 128:
    case 256:
      return true;
    default:
      return false;
  }
}

bool UniverseLineFires(int32_t channel) {
  return channel == kUniverseChannel;
}

}  // namespace chat

namespace {

using records::FieldSpec;
using records::IntField;
using records::StringField;

constexpr FieldSpec kChatFields[] = {
    StringField(TAG_CHAT_MESSAGE, QV_CHAT_MESSAGE), StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_CHAT_SESSION),  IntField(TAG_AVATAR_CITIZEN, QV_CHAT_CITIZEN),
    IntField(TAG_CHAT_TYPE, QV_CHAT_TYPE),
};

constexpr FieldSpec kConsoleFields[] = {
    StringField(TAG_CHAT_MESSAGE, QV_CONSOLE_MESSAGE),
    IntField(TAG_CONSOLE_RED, QV_CONSOLE_RED),
    IntField(TAG_CONSOLE_GREEN, QV_CONSOLE_GREEN),
    IntField(TAG_CONSOLE_BLUE, QV_CONSOLE_BLUE),
    IntField(TAG_CONSOLE_BOLD, QV_CONSOLE_BOLD),
    IntField(TAG_CONSOLE_ITALICS, QV_CONSOLE_ITALICS),
};

// Fills the chat attributes; returns the line's type and channel.
void ReadChatLine(ClientInstance& instance, ConnectionKind conn, const ProtocolMessage& message,
                  int32_t& type, int32_t& channel) {
  instance.ReadFields(conn, message, kChatFields);
  type = message.GetInt(TAG_CHAT_TYPE);
  channel = message.FindInt(TAG_CHAT_CHANNEL).value_or(chat::kDefaultChannel);
  instance.attributes.SetInt(QV_CHAT_CHANNEL, channel);
}

}  // namespace

void ClientInstance::HandleWorldChat(const ProtocolMessage& message) {
  int32_t type = 0;
  int32_t channel = 0;
  ReadChatLine(*this, ConnectionKind::World, message, type, channel);
  if (chat::WorldLineFires(type, channel)) FireEvent(QV_EVENT_CHAT);
}

void ClientInstance::HandleUniverseChat(const ProtocolMessage& message) {
  int32_t type = 0;
  int32_t channel = 0;
  ReadChatLine(*this, ConnectionKind::Universe, message, type, channel);
  if (chat::UniverseLineFires(channel)) FireEvent(QV_EVENT_CHAT);
}

// ---- routes -----------------------------------------------------------------

namespace records {

namespace {

constexpr RecordRoute kRoutes[] = {
    {ConnectionKind::World, MSG_CONSOLE_MESSAGE, "HandleConsoleMessage", kConsoleFields,
     EventSlot(QV_EVENT_CONSOLE_MESSAGE), false, nullptr},
};

}  // namespace

std::span<const RecordRoute> ChatRoutes() {
  return kRoutes;
}

}  // namespace records
