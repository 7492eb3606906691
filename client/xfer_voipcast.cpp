// Transfer and voice-cast connections.
//
// Sections:
//   helpers             login name form, usable endpoints
//   identification      MSG_XFER_LOGIN, MSG_VOIPCAST_LOGIN, MSG_XFER_WORLD
//   transfer handlers   grant, login reply, world reply
//   voice-cast handlers grant, login reply
//   public entry points qv_voipcast_server_set, qv_voipcast_connected,
//                       qv_session_number, qv_voip_rights_send
#include "client/xfer_voipcast.h"

#include <mutex>
#include <string>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "client/universe_login.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace timing = client_timing;

// ---- helpers ----------------------------------------------------------------

namespace xfer_voipcast {

// The tourist flag wins over the bot flag, and a bot's name goes out empty whatever is stored.
// With neither flag the name gets one leading asterisk, never a second: Ann becomes *Ann, *Ann
// stays as it is, and an empty name becomes a lone asterisk. For a tourist, Ann is wrapped in
// double quotes.
std::string LoginNameForm(const std::string& loginName, bool touristForm, bool botForm) {
  if (touristForm) return "\"" + loginName + "\"";
  if (botForm) return "";
  if (!loginName.empty() && loginName[0] == '*') return loginName;
  return "*" + loginName;
}

// The port is taken as 64 bits so the range is tested on the full value before callers narrow it
// to 16 bits; 65536 would otherwise be cut to 0. The all-ones address is the IPv4 broadcast
// address, not a host to connect to.
bool UsableEndpoint(uint32_t ipv4, int64_t port) {
  return ipv4 != 0 && ipv4 != 0xFFFFFFFFu && port >= 1 && port <= 65535;
}

// A zero in either field means that no server is set, so code that forgets the server clears both
// together.
bool ServerSet(const ClientInstance& instance) {
  return instance.voipcastAddress != 0 && instance.voipcastPort != 0;
}

}  // namespace xfer_voipcast

namespace {

// Both logins identify the client with these same records, read from the universe login state at
// the moment of sending.
void AddIdentity(ProtocolMessage& message, const ClientInstance& instance) {
  const UniverseLoginState& login = instance.universe.loginState();
  message.AddInt(TAG_SESSION_NUMBER, login.sessionNumber);
  message.AddInt(TAG_OWN_CITIZEN_NUMBER, login.citizenNumber);
  message.AddInt(TAG_CLIENT_ID, instance.clientId);
  message.AddInt(TAG_CLIENT_NUMBER, instance.clientNumber);
  message.AddInt(TAG_CLIENT_VALUE_67, universe_login::kLoginValue67);
  message.AddString(TAG_LOGIN_NAME,
                    xfer_voipcast::LoginNameForm(instance.attributes.GetString(QV_LOGIN_NAME),
                                                 login.touristForm, login.botForm));
}

// The ticket of a grant, or null when the record is missing or empty.
const MessageAttribute* TicketRecord(const ProtocolMessage& message, uint16_t tag) {
  // Only presence and content are tested here; the grant handlers compare the size with
  // kGrantTicketSize themselves.
  const MessageAttribute* record = message.Find(tag, WIRE_DATA);
  if (record == nullptr || !record->HasHeapValue() || record->AsData().empty()) return nullptr;
  return record;
}

// These reasons make HandleVoipcastLoginReply forget the server; after any other refusal the
// address stays set for a later grant.
bool IsFinalVoipcastRefusal(int32_t reason) {
  return reason == QV_SERVER_REASON_466 || reason == QV_SERVER_REASON_467 ||
         reason == QV_SERVER_REASON_20;
}

}  // namespace

// ---- identification ---------------------------------------------------------

void ClientInstance::SendXferWorld(const char* name) {
  const char* text = name != nullptr ? name : "";
  if (universe.loggedIn()) {
    if (!xfer.loggedIn()) return;
    // An empty name passes this test, so it can be sent while in no world; a real name is sent
    // only from inside one.
    if (text[0] != '\0' && !world.inWorld()) return;
    ProtocolMessage notice;
    notice.SetHeader(MSG_XFER_WORLD, 0, 0);
    notice.AddString(TAG_XFER_WORLD_NAME, text);
    xfer.Send(notice);
  } else if (xfer.state() == SockState::Connected) {
    // Without a universe login no notice is sent; a transfer connection that is still up is
    // handled as lost instead.
    OnXferDisconnected();
  }
}

void ClientInstance::SendXferLogin() {
  ProtocolMessage login;
  login.SetHeader(MSG_XFER_LOGIN, 0, kClientProtocolVersion);
  if (xferTicket.length > 0)
    login.AddData(TAG_XFER_TICKET, xferTicket.bytes.data(), xferTicket.length);
  AddIdentity(login, *this);
  xfer.Send(login);
}

void ClientInstance::SendVoipcastLogin() {
  ProtocolMessage login;
  login.SetHeader(MSG_VOIPCAST_LOGIN, 0, kClientProtocolVersion);
  if (voipcastTicket.length > 0) {
    login.AddData(TAG_VOIPCAST_TICKET, voipcastTicket.bytes.data(), voipcastTicket.length);
  }
  AddIdentity(login, *this);
  login.AddString(TAG_VOIPCAST_WORLD, worldName);
  voipcast.Send(login);
}

// ---- transfer handlers ------------------------------------------------------

void ClientInstance::HandleXferGrant(const ProtocolMessage& message) {
  // The old connection ends before the reason is read, so even a refused grant closes it. The
  // capability stays 0 until HandleXferWorldReply sets it again.
  xfer.Disconnect();
  attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 0);

  const int32_t reason = message.GetInt(TAG_REASON);
  universeBook.lastReason = reason;
  if (reason != 0) {
    // While the callback fires, universeBook holds the refusal and xferBook still has its earlier
    // value; only afterwards does the reason move over. The failure paths further down set
    // xferBook before firing.
    FireCallback(QV_CALLBACK_XFER_LOGIN, reason);
    xferBook.lastReason = reason;
    universeBook.lastReason = 0;
    return;
  }

  // Cleared before the new records are checked, so a bad grant cannot leave an earlier ticket for
  // SendXferLogin to send.
  xferTicket.Clear();
  const std::optional<int32_t> address = message.FindInt(TAG_XFER_ADDRESS);
  const std::optional<int32_t> port = message.FindInt(TAG_XFER_PORT);
  const MessageAttribute* ticket = TicketRecord(message, TAG_XFER_TICKET);
  if (address && port && ticket != nullptr) {
    // The record is signed, so the bits are reinterpreted: a value of -1 becomes 0xFFFFFFFF, which
    // UsableEndpoint rejects.
    const uint32_t ipv4 = static_cast<uint32_t>(*address);
    const bool usable = xfer_voipcast::UsableEndpoint(ipv4, *port) &&
                        ticket->AsData().size() == xfer_voipcast::kGrantTicketSize;
    if (usable) {
      // Stored before connecting, because SendXferLogin takes the ticket from this member and not
      // from the grant.
      xferTicket.Assign(ticket->AsData());
      SetXferDisconnectReason(0);
      if (xfer.Connect(ipv4, static_cast<uint16_t>(*port)) == 0) return;
      // The application waits for callback 44; a connect that never started
      // must reach it too.
      xfer.Disconnect();
      xferTicket.Clear();
      xferBook.lastReason = QV_REASON_SERVER_UNAVAILABLE;
      FireCallback(QV_CALLBACK_XFER_LOGIN, QV_REASON_SERVER_UNAVAILABLE);
      return;
    }
  }
  // Reached when the address, port or ticket is missing, the endpoint is unusable or the ticket
  // has the wrong size; the application sees one reason for them all.
  xferBook.lastReason = QV_REASON_TICKET_REFUSED;
  FireCallback(QV_CALLBACK_XFER_LOGIN, QV_REASON_TICKET_REFUSED);
}

void ClientInstance::HandleXferLoginReply(const ProtocolMessage& message) {
  const int32_t reason = message.GetInt(TAG_REASON);
  xferBook.lastReason = reason;
  xfer.setLoggedIn(reason == 0);

  FireCallback(QV_CALLBACK_XFER_LOGIN, reason);
  // The state is read again after the callback instead of testing the reason. If the login no
  // longer stands by then, the reset below runs with reason 0 and fires no event.
  if (xfer.loggedIn()) {
    SendXferWorld(worldName.c_str());
    return;
  }

  ResetConnection(xfer, xferBook);
  attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 0);
  if (reason == QV_SERVER_REASON_466 || reason == QV_SERVER_REASON_467) {
    // The transfer connection's own reason: QV_DISCONNECT_REASON keeps the
    // one of the last world or universe loss.
    SetXferDisconnectReason(reason);
    FireEvent(QV_EVENT_XFER_DISCONNECT);
  }
}

void ClientInstance::HandleXferWorldReply(const ProtocolMessage& message) {
  attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 0);
  // Only the presence of the session number counts, so a value of 0 passes. A reply lacking it or
  // a non-empty world name leaves the capability at 0.
  const bool hasSession = message.FindInt(TAG_SESSION_NUMBER).has_value();
  const MessageAttribute* world = message.Find(TAG_WORLD_NAME, WIRE_STRING);
  if (hasSession && world != nullptr && !world->AsString().empty()) {
    attributes.SetInt(QV_XFER_SHOW_CAPABILITY, message.GetInt(TAG_XFER_SHOW_CAPABILITY));
  }
}

// ---- voice-cast handlers ----------------------------------------------------

void ClientInstance::HandleVoipcastGrant(const ProtocolMessage& message) {
  voipcast.Disconnect();

  const int32_t reason = message.GetInt(TAG_REASON);
  universeBook.lastReason = reason;
  if (reason != 0) {
    // A refused voice-cast grant fires no callback, unlike a transfer grant; it records the reason
    // and moves the retry time on.
    voipcastRetry = Now() + timing::kVoipcastRetry;
    voipcastBook.lastReason = reason;
    universeBook.lastReason = 0;
    return;
  }

  voipcastTicket.Clear();
  // Set before the ticket is checked, so an unusable ticket or a failed connect also waits the
  // full interval.
  voipcastRetry = Now() + timing::kVoipcastRetry;
  const MessageAttribute* ticket = TicketRecord(message, TAG_VOIPCAST_TICKET);
  // The grant is for the server set when it was asked for; one forgotten
  // since (address 0) is not connected to.
  const bool usable = ticket != nullptr &&
                      ticket->AsData().size() == xfer_voipcast::kGrantTicketSize &&
                      xfer_voipcast::UsableEndpoint(voipcastAddress, voipcastPort);
  if (!usable) {
    voipcastBook.lastReason = QV_REASON_TICKET_REFUSED;
    return;
  }
  voipcastTicket.Assign(ticket->AsData());
  voipcastBook.lastReason = 0;
  if (voipcast.Connect(voipcastAddress, voipcastPort) != 0) {
    voipcast.Disconnect();
    voipcastBook.lastReason = QV_REASON_SERVER_UNAVAILABLE;
  }
}

void ClientInstance::HandleVoipcastLoginReply(const ProtocolMessage& message) {
  const int32_t reason = message.GetInt(TAG_REASON);
  if (reason == 0) {
    voipcastBook.lastReason = 0;
    voipcast.setLoggedIn(true);
    return;
  }
  DropVoipcast();
  // Written after the drop, so the refusal is the reason that remains whatever DropVoipcast does
  // to the book.
  voipcastBook.lastReason = reason;
  if (IsFinalVoipcastRefusal(reason)) {
    // No new grant is asked for until the application names a server again.
    voipcastAddress = 0;
    voipcastPort = 0;
  }
}

// ---- public entry points ----------------------------------------------------

void qv_voipcast_server_set(const char* host, int32_t port) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  if (!qv_initialized) return;

  uint32_t ipv4 = 0;
  bool resolved = false;
  // A port the socket layer cannot take counts as no port at all, rather
  // than being cut to 16 bits and naming some other service.
  if (host != nullptr && host[0] != '\0' && port >= 1 && port <= 65535) {
    // A lookup installed in the API state replaces the default resolver; null selects the default.
    const NetAddress::HostLookup lookup = client_internal::api().hostLookup;
    resolved = lookup != nullptr ? NetAddress::ResolveIpv4(host, ipv4, lookup)
                                 : NetAddress::ResolveIpv4(host, ipv4);
  }
  ClientInstance* instance = nullptr;
  if (client_internal::CurrentForRequest(instance) != 0) return;
  if (resolved) {
    // The running connection stays; the next grant uses the new server.
    instance->voipcastAddress = ipv4;
    // The range test above makes this cast lossless.
    instance->voipcastPort = static_cast<uint16_t>(port);
    return;
  }
  // A null or empty host, a port such as 70000 and a failed lookup all end here: the server is
  // forgotten and its connection dropped.
  instance->voipcastAddress = 0;
  instance->voipcastPort = 0;
  instance->DropVoipcast();
}

int32_t qv_voipcast_connected() {
  std::lock_guard lock(qv_api_mutex());
  ClientInstance* instance = nullptr;
  if (client_internal::CurrentForRequest(instance) != 0) return 0;
  // With no server set the answer is 0, without looking at the connection's login state.
  if (!xfer_voipcast::ServerSet(*instance)) return 0;
  return instance->voipcast.loggedIn() ? 1 : 0;
}

int32_t qv_session_number() {
  std::lock_guard lock(qv_api_mutex());
  ClientInstance* instance = nullptr;
  if (client_internal::CurrentForRequest(instance) != 0) return 0;
  // 0 stands for both no current instance and no universe login.
  if (!instance->universe.loggedIn()) return 0;
  return instance->universe.loginState().sessionNumber;
}

void qv_voip_rights_send(const char* text) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (client_internal::CurrentForRequest(instance) != 0) return;
  if (!instance->world.inWorld()) return;
  // Null is sent as an empty text, not ignored.
  const std::string_view rights = text != nullptr ? text : "";
  // A text the record cannot carry would go out as empty rights.
  if (rights.size() > ProtocolMessage::kMaxStringChars) return;

  // With no server set the rights go to the world connection. With one set they go only to a
  // logged-in voice-cast connection; until that login succeeds nothing is sent, and the world is
  // not used as a fallback.
  ProtocolConnection* target = nullptr;
  if (!xfer_voipcast::ServerSet(*instance)) {
    target = &instance->world;
  } else if (instance->voipcast.loggedIn()) {
    target = &instance->voipcast;
  }
  if (target == nullptr) return;
  ProtocolMessage message;
  message.SetHeader(MSG_VOIP_RIGHTS, 0, 0);
  message.AddInt(TAG_CLIENT_ID, 0);
  message.AddString(TAG_RIGHTS_TEXT, rights);
  target->Send(message);
}
