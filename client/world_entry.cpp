// World entry requests: enter, leave, the world wait, MSG_ENTER and the own
// state. The avatar-type adjustment of SendState comes with the rest of the
// world family.
#include <strings.h>

#include "client/client_instance.h"
#include "net/message_types.h"

namespace {

std::string CutWorldName(const char* name) {
  std::string text(name);
  if (text.size() > ClientInstance::kMaxWorldName) text.resize(ClientInstance::kMaxWorldName);
  return text;
}

}  // namespace

int32_t ClientInstance::Enter(const char* name, bool global) {
  if (name == nullptr || name[0] == '\0') {
    world.Disconnect();
    Leave(false);
    return QV_REASON_NO_WORLD_NAME;
  }
  const std::string wanted = CutWorldName(name);
  if (strcasecmp(wanted.c_str(), worldName.c_str()) != 0 || global != enterGlobal) {
    stateSent = false;
  }
  Leave(true);
  if (!universe.loggedIn()) return QV_REASON_NOT_CONNECTED;
  enterGlobal = global;
  worldBook.lastReason = 0;
  entering = true;

  ProtocolMessage lookup;
  lookup.SetHeader(MSG_WORLD_LOOKUP, 0, 0);
  lookup.AddString(88, wanted);
  universe.Send(lookup);
  if (HasCallback(QV_CALLBACK_ENTER)) return 0;

  if (destroyed) return QV_REASON_NO_INSTANCE;
  if (const int32_t reason = AwaitReply(kUniverse, MSG_WORLD_LOOKUP)) return reason;
  if (universeBook.lastReason != 0) return universeBook.lastReason;
  if (const int32_t reason = WaitWorldReply(MSG_SESSION_KEY)) return reason;
  world.setInWorld(true);
  if (const int32_t reason = WaitWorldReply(MSG_ENTER)) return reason;
  if (world.inWorld()) return 0;
  return worldBook.lastReason != 0 ? worldBook.lastReason : universeBook.lastReason;
}

int32_t ClientInstance::WaitWorldReply(int32_t type) {
  if (type != MSG_SESSION_KEY && type != MSG_ENTER && !world.inWorld()) {
    worldBook.lastReason = QV_REASON_NOT_CONNECTED;
    return QV_REASON_NOT_CONNECTED;
  }
  worldBook.lastReason = 0;
  return WaitFor(kWorld, type);
}

int32_t ClientInstance::Leave(bool keepWorld) {
  SendXferWorld("");
  DropVoipcast();
  voipcastAddress = 0;
  voipcastPort = 0;
  DropVoipcast();
  attributes.SetString(QV_WORLD_VOIPCAST_HOST, "");
  attributes.SetInt(QV_WORLD_VOIPCAST_PORT, 0);
  attributes.SetInt(QV_WORLD_VOIPCAST_DISABLE_SHARING, 0);
  attributes.SetInt(QV_CITRIGHT_TYPES, 0);

  const bool wasInWorld = world.inWorld();
  if (wasInWorld || !keepWorld) {
    // Forgetting also abandons an entry still on its way (lookup sent or
    // world connection coming up), which would otherwise enter anyway.
    world.Disconnect();
    world.setInWorld(false);
  }
  if (keepWorld) {
    if (wasInWorld) voipcastRetry = 0;
  } else {
    worldBook.lastReason = 0;
    worldName.clear();
    enterGlobal = false;
    entering = false;
    if (universeBook.lastReason != QV_REASON_CONNECTION_LOST) recoveryDeadline = 0;
  }
  return wasInWorld ? 0 : QV_REASON_NOT_CONNECTED;
}

void ClientInstance::SendWorldEnter() {
  if (!world.isSecured() || !universe.isSecured()) return;
  const UniverseLoginState& login = universe.loginState();
  ProtocolMessage enter;
  enter.SetHeader(MSG_ENTER, 0, kClientProtocolVersion);
  enter.AddString(88, worldName);
  if (worldTicket.length > 0) enter.AddData(190, worldTicket.bytes.data(), worldTicket.length);
  enter.AddInt(140, login.sessionNumber);
  enter.AddInt(97, login.citizenNumber);
  enter.AddByte(200, enterGlobal ? 1 : 0);
  enter.AddInt(262, interestMask);
  if (clientId != 0) enter.AddInt(6, clientId);
  world.Send(enter);
}

int32_t ClientInstance::SendState() {
  if (!world.inWorld()) return QV_REASON_NOT_CONNECTED;
  static constexpr struct {
    uint16_t tag;
    int attribute;
  } kState[] = {
      {36, QV_MY_X}, {37, QV_MY_Y},    {39, QV_MY_Z},       {38, QV_MY_YAW},  {30, QV_MY_PITCH},
      {34, QV_MY_TYPE}, {28, QV_MY_GESTURE}, {349, QV_MY_ZONE}, {33, QV_MY_STATE},
  };
  ProtocolMessage state;
  state.SetHeader(MSG_STATE, 0, 0);
  for (const auto& field : kState) {
    const int32_t value = attributes.GetInt(field.attribute);
    if (value != 0) state.AddInt(field.tag, value);
  }
  world.Send(state);
  stateSent = true;
  return 0;
}
