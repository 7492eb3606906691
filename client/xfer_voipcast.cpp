// Identification on the transfer and voice-cast connections and the
// transfer server's world notice.
#include <string>

#include "client/client_instance.h"
#include "net/message_types.h"

namespace {

// The login name as the transfer and voice-cast servers expect it.
std::string LoginNameForm(const ClientInstance& instance) {
  const UniverseLoginState& login = instance.universe.loginState();
  const std::string name = instance.attributes.GetString(QV_LOGIN_NAME);
  if (login.touristForm) return "\"" + name + "\"";
  if (login.botForm) return "";
  if (!name.empty() && name[0] == '*') return name;
  return "*" + name;
}

void AddIdentity(ProtocolMessage& message, const ClientInstance& instance) {
  const UniverseLoginState& login = instance.universe.loginState();
  message.AddInt(140, login.sessionNumber);
  message.AddInt(97, login.citizenNumber);
  message.AddInt(6, instance.clientId);
  message.AddInt(68, instance.clientNumber);
  message.AddInt(67, 8);
  message.AddString(96, LoginNameForm(instance));
}

}  // namespace

void ClientInstance::SendXferWorld(const char* name) {
  const char* text = name != nullptr ? name : "";
  if (universe.loggedIn()) {
    if (!xfer.loggedIn()) return;
    if (text[0] != '\0' && !world.inWorld()) return;
    ProtocolMessage notice;
    notice.SetHeader(MSG_XFER_WORLD, 0, 0);
    notice.AddString(315, text);
    xfer.Send(notice);
  } else if (xfer.state() == SockState::Connected) {
    OnXferDisconnected();
  }
}

void ClientInstance::SendXferLogin() {
  ProtocolMessage login;
  login.SetHeader(MSG_XFER_LOGIN, 0, kClientProtocolVersion);
  if (xferTicket.length > 0) login.AddData(305, xferTicket.bytes.data(), xferTicket.length);
  AddIdentity(login, *this);
  xfer.Send(login);
}

void ClientInstance::SendVoipcastLogin() {
  ProtocolMessage login;
  login.SetHeader(MSG_VOIPCAST_LOGIN, 0, kClientProtocolVersion);
  if (voipcastTicket.length > 0) {
    login.AddData(344, voipcastTicket.bytes.data(), voipcastTicket.length);
  }
  AddIdentity(login, *this);
  login.AddString(348, worldName);
  voipcast.Send(login);
}
