// Transfer and voice-cast connections: the grants the universe pushes, the
// identification on both connections, the transfer server's world notice
// and the voice-cast server setting.
//
// The members themselves are ClientInstance's (client/client_instance.h):
// SendXferLogin, SendVoipcastLogin, SendXferWorld and the handlers
// HandleXferGrant, HandleXferLoginReply, HandleXferWorldReply,
// HandleVoipcastGrant and HandleVoipcastLoginReply. The public entry points
// are qv_voipcast_server_set, qv_voipcast_connected, qv_session_number and
// qv_voip_rights_send (client/qv_api.h). Everything runs with qv_api_mutex
// held.
//
// Grants are refused (QV_REASON_TICKET_REFUSED) unless they name a server
// that can be connected to and carry a ticket of exactly 255 bytes: a cut
// ticket would only be refused by the server after a whole connect and key
// exchange, and a short one cannot be valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ClientInstance;

namespace xfer_voipcast {

// The only ticket length a grant may carry.
inline constexpr size_t kGrantTicketSize = 255;

// Login name form sent with tag 96 on both connections: a tourist's name in
// double quotes, a bot's as "", a citizen's behind one asterisk (none added
// when it already begins with one).
std::string LoginNameForm(const std::string& loginName, bool touristForm, bool botForm);

// An IPv4 address (network order) and port a grant may send the client to:
// neither 0.0.0.0 nor 255.255.255.255, and a port from 1 to 65535.
bool UsableEndpoint(uint32_t ipv4, int64_t port);

// A voice-cast server is set (address and port both non-zero): channel data
// and voice rights then go over the voice-cast connection only, and channel
// data arriving on the world connection is ignored.
bool ServerSet(const ClientInstance& instance);

}  // namespace xfer_voipcast
