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
    {MSG_ATTRIBUTES, nullptr /* HandleUniverseAttributes */},
    {MSG_CITIZEN_ATTRIBUTES, nullptr /* HandleCitizenAttributes */},
    {MSG_CITIZEN_RESULT, nullptr /* HandleCitizenResult */},
    {MSG_CONTACT_ADD, nullptr /* HandleContactAddResult */},
    {MSG_CONTACT_QUERY, nullptr /* HandleContactState */},
    {MSG_LOGIN, nullptr /* HandleLoginReply */},
    {MSG_CHAT, nullptr /* HandleUniverseChat */},
    {MSG_TELEGRAM, nullptr /* HandleTelegram */},
    {MSG_TELEGRAM_NOTIFY, nullptr /* HandleTelegramNotify */},
    {MSG_TELEGRAM_SEND, nullptr /* HandleTelegramSendResult */},
    {MSG_USER_LIST, nullptr /* HandleUserListEntry */},
    {MSG_USER_LIST_RESULT, nullptr /* HandleUserListResult */},
    {MSG_WORLD_LIST, nullptr /* HandleWorldListEntry */},
    {MSG_WORLD_LIST_RESULT, nullptr /* HandleWorldListResult */},
    {MSG_WORLD_LOOKUP, nullptr /* HandleWorldLookupReply */},
    {MSG_JOIN, nullptr /* HandleJoin */},
    {MSG_JOIN_REPLY, nullptr /* HandleJoinReply */},
    {MSG_EJECTION, nullptr /* HandleUniverseEjection */},
    {MSG_EJECTION_RESULT, nullptr /* HandleUniverseEjectionResult */},
    {MSG_RESULT_122, nullptr /* HandleUniverseResult122 */},
    {MSG_RESULT_156, nullptr /* HandleUniverseResult156 */},
    {MSG_REGISTER_RESULT, nullptr /* HandleRegisterResult */},
    {MSG_XFER_GRANT, nullptr /* HandleXferGrant */},
    {MSG_VOIPCAST_GRANT, nullptr /* HandleVoipcastGrant */},
    {MSG_CITIZEN_RIGHTS, nullptr /* HandleCitizenRights */},
    {MSG_CITIZEN_TITLE, nullptr /* HandleCitizenTitle */},
    {MSG_TELEGRAM_JOURNAL, nullptr /* HandleTelegramJournalRange */},
    {MSG_TELEGRAM_JOURNAL_ITEM, nullptr /* HandleTelegramJournalItem */},
    {MSG_TELEGRAM_STATUS, nullptr /* HandleTelegramStatus */},
};

const InstanceRoute kWorldRoutes[] = {
    {MSG_ATTRIBUTES, nullptr /* HandleWorldAttributes */},
    {MSG_RESULT_8, nullptr /* HandleWorldResult8 */},
    {MSG_WORLD_CAPABILITIES, nullptr /* HandleWorldCapabilities */},
    {MSG_CONSOLE_MESSAGE, nullptr /* HandleConsoleMessage */},
    {MSG_ENTER, nullptr /* HandleEnterReply */},
    {MSG_CHAT, nullptr /* HandleWorldChat */},
    {MSG_RESULT_61, nullptr /* HandleWorldResult61 */},
    {MSG_CHANNEL_DATA, nullptr /* HandleWorldVoipData */},
    {MSG_EJECTION, nullptr /* HandleWorldEjection */},
    {MSG_EJECTION_RESULT, nullptr /* HandleWorldEjectionResult */},
    {MSG_WORLD_DISCONNECT, nullptr /* HandleWorldDisconnect */},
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
