// Which member handler takes which message type on each connection: the
// handlers that do more than store their fields and fire.
//
// One line per route. A null handler is a route whose handler is not built
// yet: its messages are dropped like those of an unknown type. Every
// handler that only stores its fields and fires with a reason mode is a row
// of the field tables instead (client/records_routes.h: the record families
// and the plain replies of the login, world entry, telegram, contact, list
// and chat families); the dispatcher asks them for any type not listed here.
#include "client/client_instance.h"
#include "net/message_types.h"

namespace {

using CI = ClientInstance;

const InstanceRoute kUniverseRoutes[] = {
    {MSG_ATTRIBUTES, &CI::HandleUniverseAttributes},
    {MSG_CITIZEN_RESULT, &CI::HandleCitizenResult},
    {MSG_LOGIN, &CI::HandleLoginReply},
    {MSG_CHAT, &CI::HandleUniverseChat},
    {MSG_TELEGRAM, &CI::HandleTelegram},
    {MSG_TELEGRAM_NOTIFY, &CI::HandleTelegramNotify},
    {MSG_USER_LIST_RESULT, &CI::HandleUserListResult},
    {MSG_WORLD_LIST_RESULT, &CI::HandleWorldListResult},
    {MSG_WORLD_LOOKUP, &CI::HandleWorldLookupReply},
    {MSG_XFER_GRANT, &CI::HandleXferGrant},
    {MSG_VOIPCAST_GRANT, &CI::HandleVoipcastGrant},
    {MSG_CITIZEN_RIGHTS, &CI::HandleCitizenRights},
    {MSG_TELEGRAM_JOURNAL, &CI::HandleTelegramJournalRange},
};

const InstanceRoute kWorldRoutes[] = {
    {MSG_ATTRIBUTES, &CI::HandleWorldAttributes},
    {MSG_WORLD_CAPABILITIES, &CI::HandleWorldCapabilities},
    {MSG_ENTER, &CI::HandleEnterReply},
    {MSG_CHAT, &CI::HandleWorldChat},
    {MSG_CHANNEL_DATA, &CI::HandleWorldVoipData},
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
