// Which member handler takes which message type on each connection.
//
// One line per route. A null handler is a route whose handler is not built
// yet: its messages are dropped like those of an unknown type. The record
// families (avatars, objects, terrain, HUD, file transfer, shop) route
// themselves in client/records_routes.cpp; the dispatcher asks them for any
// type not listed here.
#include "client/client_instance.h"
#include "net/message_types.h"

namespace {

using CI = ClientInstance;

const InstanceRoute kUniverseRoutes[] = {
    {MSG_ATTRIBUTES, &CI::HandleUniverseAttributes},
    {MSG_CITIZEN_ATTRIBUTES, &CI::HandleCitizenAttributes},
    {MSG_CITIZEN_RESULT, &CI::HandleCitizenResult},
    {MSG_CONTACT_ADD, &CI::HandleContactAddResult},
    {MSG_CONTACT_QUERY, &CI::HandleContactState},
    {MSG_LOGIN, &CI::HandleLoginReply},
    {MSG_CHAT, &CI::HandleUniverseChat},
    {MSG_TELEGRAM, &CI::HandleTelegram},
    {MSG_TELEGRAM_NOTIFY, &CI::HandleTelegramNotify},
    {MSG_TELEGRAM_SEND, &CI::HandleTelegramSendResult},
    {MSG_USER_LIST, &CI::HandleUserListEntry},
    {MSG_USER_LIST_RESULT, &CI::HandleUserListResult},
    {MSG_WORLD_LIST, &CI::HandleWorldListEntry},
    {MSG_WORLD_LIST_RESULT, &CI::HandleWorldListResult},
    {MSG_WORLD_LOOKUP, &CI::HandleWorldLookupReply},
    {MSG_JOIN, &CI::HandleJoin},
    {MSG_JOIN_REPLY, &CI::HandleJoinReply},
    {MSG_EJECTION, &CI::HandleUniverseEjection},
    {MSG_EJECTION_RESULT, &CI::HandleUniverseEjectionResult},
    {MSG_RESULT_122, &CI::HandleUniverseResult122},
    {MSG_RESULT_156, &CI::HandleUniverseResult156},
    {MSG_REGISTER_RESULT, &CI::HandleRegisterResult},
    {MSG_XFER_GRANT, &CI::HandleXferGrant},
    {MSG_VOIPCAST_GRANT, &CI::HandleVoipcastGrant},
    {MSG_CITIZEN_RIGHTS, &CI::HandleCitizenRights},
    {MSG_CITIZEN_TITLE, &CI::HandleCitizenTitle},
    {MSG_TELEGRAM_JOURNAL, &CI::HandleTelegramJournalRange},
    {MSG_TELEGRAM_JOURNAL_ITEM, &CI::HandleTelegramJournalItem},
    {MSG_TELEGRAM_STATUS, &CI::HandleTelegramStatus},
};

const InstanceRoute kWorldRoutes[] = {
    {MSG_ATTRIBUTES, &CI::HandleWorldAttributes},
    {MSG_RESULT_8, &CI::HandleWorldResult8},
    {MSG_WORLD_CAPABILITIES, &CI::HandleWorldCapabilities},
    {MSG_CONSOLE_MESSAGE, &CI::HandleConsoleMessage},
    {MSG_ENTER, &CI::HandleEnterReply},
    {MSG_CHAT, &CI::HandleWorldChat},
    {MSG_RESULT_61, &CI::HandleWorldResult61},
    {MSG_CHANNEL_DATA, &CI::HandleWorldVoipData},
    {MSG_EJECTION, &CI::HandleWorldEjection},
    {MSG_EJECTION_RESULT, &CI::HandleWorldEjectionResult},
    {MSG_WORLD_DISCONNECT, &CI::HandleWorldDisconnect},
};

const InstanceRoute kXferRoutes[] = {
    {MSG_XFER_LOGIN, &CI::HandleXferLoginReply},
    {MSG_XFER_WORLD, &CI::HandleXferWorldReply},
};

const InstanceRoute kVoipcastRoutes[] = {
    {MSG_CHANNEL_DATA, &CI::HandleVoipcastVoipData},
    {MSG_VOIPCAST_LOGIN, &CI::HandleVoipcastLoginReply},
};

}  // namespace

std::span<const InstanceRoute> InstanceRoutes(ConnectionKind conn) {
  switch (conn) {
    case ConnectionKind::Universe:
      return kUniverseRoutes;
    case ConnectionKind::World:
      return kWorldRoutes;
    case ConnectionKind::Xfer:
      return kXferRoutes;
    case ConnectionKind::Voipcast:
      return kVoipcastRoutes;
    default:
      return {};
  }
}
