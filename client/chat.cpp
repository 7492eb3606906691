// Chat and console handlers.
#include "client/chat.h"

#include "client/client_instance.h"
#include "net/message_types.h"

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
    StringField(102, QV_CHAT_MESSAGE), StringField(29, QV_AVATAR_NAME),
    IntField(32, QV_CHAT_SESSION),     IntField(27, QV_CHAT_CITIZEN),
    IntField(103, QV_CHAT_TYPE),
};

constexpr FieldSpec kConsoleFields[] = {
    StringField(102, QV_CONSOLE_MESSAGE), IntField(73, QV_CONSOLE_RED),
    IntField(71, QV_CONSOLE_GREEN),       IntField(69, QV_CONSOLE_BLUE),
    IntField(70, QV_CONSOLE_BOLD),        IntField(72, QV_CONSOLE_ITALICS),
};

// Fills the chat attributes; returns the line's type and channel.
void ReadChatLine(ClientInstance& instance, int conn, const ProtocolMessage& message, int32_t& type,
                  int32_t& channel) {
  instance.ReadFields(conn, message, kChatFields);
  type = message.GetInt(103);
  channel = message.FindInt(376).value_or(chat::kDefaultChannel);
  instance.attributes.SetInt(QV_CHAT_CHANNEL, channel);
}

}  // namespace

void ClientInstance::HandleWorldChat(const ProtocolMessage& message) {
  int32_t type = 0;
  int32_t channel = 0;
  ReadChatLine(*this, kWorld, message, type, channel);
  if (chat::WorldLineFires(type, channel)) FireEvent(QV_EVENT_CHAT);
}

void ClientInstance::HandleUniverseChat(const ProtocolMessage& message) {
  int32_t type = 0;
  int32_t channel = 0;
  ReadChatLine(*this, kUniverse, message, type, channel);
  if (chat::UniverseLineFires(channel)) FireEvent(QV_EVENT_CHAT);
}

void ClientInstance::HandleConsoleMessage(const ProtocolMessage& message) {
  ReadFields(kWorld, message, kConsoleFields);
  FireEvent(QV_EVENT_CONSOLE_MESSAGE);
}
