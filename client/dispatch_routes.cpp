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
    {MSG_CONTACT_ADD, nullptr /* HandleContactAddResult */},
    {MSG_CONTACT_QUERY, nullptr /* HandleContactState */},
    {MSG_LOGIN, &CI::HandleLoginReply},
    {MSG_CHAT, nullptr /* HandleUniverseChat */},
    {MSG_TELEGRAM, nullptr /* HandleTelegram */},
    {MSG_TELEGRAM_NOTIFY, nullptr /* HandleTelegramNotify */},
    {MSG_TELEGRAM_SEND, nullptr /* HandleTelegramSendResult */},
    {MSG_USER_LIST, nullptr /* HandleUserListEntry */},
    {MSG_USER_LIST_RESULT, nullptr /* HandleUserListResult */},
    {MSG_WORLD_LIST, nullptr /* HandleWorldListEntry */},
    {MSG_WORLD_LIST_RESULT, nullptr /* HandleWorldListResult */},
    {MSG_WORLD_LOOKUP, &CI::HandleWorldLookupReply},
    {MSG_JOIN, &CI::HandleJoin},
    {MSG_JOIN_REPLY, &CI::HandleJoinReply},
    {MSG_EJECTION, &CI::HandleUniverseEjection},
    {MSG_EJECTION_RESULT, &CI::HandleUniverseEjectionResult},
    {MSG_RESULT_122, &CI::HandleUniverseResult122},
    {MSG_RESULT_156, &CI::HandleUniverseResult156},
    {MSG_REGISTER_RESULT, &CI::HandleRegisterResult},
    {MSG_XFER_GRANT, nullptr /* HandleXferGrant */},
    {MSG_VOIPCAST_GRANT, nullptr /* HandleVoipcastGrant */},
    {MSG_CITIZEN_RIGHTS, &CI::HandleCitizenRights},
    {MSG_CITIZEN_TITLE, &CI::HandleCitizenTitle},
    {MSG_TELEGRAM_JOURNAL, nullptr /* HandleTelegramJournalRange */},
    {MSG_TELEGRAM_JOURNAL_ITEM, nullptr /* HandleTelegramJournalItem */},
    {MSG_TELEGRAM_STATUS, nullptr /* HandleTelegramStatus */},
};

const InstanceRoute kWorldRoutes[] = {
    {MSG_ATTRIBUTES, &CI::HandleWorldAttributes},
    {MSG_RESULT_8, &CI::HandleWorldResult8},
    {MSG_WORLD_CAPABILITIES, &CI::HandleWorldCapabilities},
    {MSG_CONSOLE_MESSAGE, nullptr /* HandleConsoleMessage */},
    {MSG_ENTER, &CI::HandleEnterReply},
    {MSG_CHAT, nullptr /* HandleWorldChat */},
    {MSG_RESULT_61, &CI::HandleWorldResult61},
    {MSG_CHANNEL_DATA, nullptr /* HandleWorldVoipData */},
    {MSG_EJECTION, &CI::HandleWorldEjection},
    {MSG_EJECTION_RESULT, &CI::HandleWorldEjectionResult},
    {MSG_WORLD_DISCONNECT, &CI::HandleWorldDisconnect},
};

const InstanceRoute kXferRoutes[] = {
    {MSG_XFER_LOGIN, nullptr /* HandleXferLoginReply */},
    {MSG_XFER_WORLD, nullptr /* HandleXferWorldReply */},
};

const InstanceRoute kVoipcastRoutes[] = {
    {MSG_CHANNEL_DATA, nullptr /* HandleVoipcastVoipData */},
    {MSG_VOIPCAST_LOGIN, nullptr /* HandleVoipcastLoginReply */},
};

}  // namespace

std::span<const InstanceRoute> InstanceRoutes(int conn) {
  switch (conn) {
    case kUniverse: return kUniverseRoutes;
    case kWorld: return kWorldRoutes;
    case kXfer: return kXferRoutes;
    case kVoipcast: return kVoipcastRoutes;
    default: return {};
  }
}
