// World entry and the world-state replies that are not attributes.
//
// Sections:
//   names and addresses
//   Enter, WaitWorldReply, Leave
//   MSG_ENTER, MSG_STATE, conference mode
//   lookup reply
//   enter reply
//   world disconnect
//   results and joins   table rows
#include "client/world_entry.h"

#include <strings.h>

#include "client/client_instance.h"
#include "client/record_reader.h"
#include "client/records_routes.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace world_entry {

// ---- names and addresses ----------------------------------------------------

std::string CutWorldName(std::string_view name) {
  size_t size = name.size();
  if (size > ClientInstance::kMaxWorldName) {
    size = ClientInstance::kMaxWorldName;
    // Back up over at most three continuation bytes to the start of the
    // character the cut would split.
    for (int i = 0; i < 3 && size > 0 && (static_cast<uint8_t>(name[size]) & 0xC0) == 0x80; ++i) {
      --size;
    }
  }
  return std::string(name.substr(0, size));
}

bool UsableWorldAddress(uint32_t ipv4, int32_t port) {
  return ipv4 != 0 && ipv4 != 0xFFFFFFFFu && port > 0 && port <= 0xFFFF;
}

}  // namespace world_entry

using namespace world_entry;

namespace {

bool IsFinal(int32_t reason) {
  return reason == kReasonFinal466 || reason == kReasonFinal467;
}

}  // namespace

// ---- Enter, WaitWorldReply, Leave -------------------------------------------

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

  // The name is stored only once the lookup reply accepts it.
  ProtocolMessage lookup;
  lookup.SetHeader(MSG_WORLD_LOOKUP, 0, kClientProtocolVersion);
  lookup.AddString(TAG_WORLD_NAME, wanted);
  if (const int32_t sent = ReasonOfSend(universe.Send(lookup))) {
    // Nothing is on its way, so nothing may look like it.
    entering = false;
    return sent;
  }
  if (HasCallback(QV_CALLBACK_ENTER)) return 0;

  if (destroyed) return QV_REASON_NO_INSTANCE;
  if (universe.state() != SockState::Connected) {
    universeBook.lastReason = QV_REASON_NOT_CONNECTED;
    return QV_REASON_NOT_CONNECTED;
  }
  if (const int32_t waited = AwaitReply(ConnectionKind::Universe, MSG_WORLD_LOOKUP)) return waited;
  if (universeBook.lastReason != 0) return universeBook.lastReason;
  // Armed before the key wait: the enter reply follows the key exchange so
  // closely that it may come in the same read.
  ArmedReply enterReply(*this, ConnectionKind::World, MSG_ENTER);
  if (const int32_t waited = WaitWorldReply(MSG_SESSION_KEY)) return waited;
  if (!enterReply.arrived()) {
    world.setInWorld(true);
    worldBook.lastReason = 0;
    if (const int32_t waited = enterReply.Wait()) return waited;
  }
  if (world.inWorld()) return 0;
  return worldBook.lastReason != 0 ? worldBook.lastReason : universeBook.lastReason;
}

int32_t ClientInstance::WaitWorldReply(int32_t type) {
  // The session key and the enter reply come before the instance is in
  // the world; everything else needs it.
  if (type != MSG_SESSION_KEY && type != MSG_ENTER && !world.inWorld()) {
    worldBook.lastReason = QV_REASON_NOT_CONNECTED;
    return QV_REASON_NOT_CONNECTED;
  }
  worldBook.lastReason = 0;
  return WaitFor(ConnectionKind::World, type);
}

int32_t ClientInstance::Leave(bool keepWorld) {
  SendXferWorld("");
  DropVoipcast();
  voipcastAddress = 0;
  voipcastPort = 0;
  attributes.SetString(QV_WORLD_VOIPCAST_HOST, "");
  attributes.SetInt(QV_WORLD_VOIPCAST_PORT, 0);
  attributes.SetInt(QV_WORLD_VOIPCAST_DISABLE_SHARING, 0);
  attributes.SetInt(QV_CITRIGHT_TYPES, 0);

  const bool wasInWorld = world.inWorld();
  if (wasInWorld || !keepWorld) {
    // Forgetting also abandons an entry still on its way (lookup sent or
    // world connection coming up), which would otherwise enter anyway.
    world.Disconnect();
  }
  if (keepWorld) {
    if (wasInWorld) voipcastRetry = 0;
  } else {
    // Forgotten even when not in the world: a leave must stop the recovery
    // from entering the old world again.
    worldBook.lastReason = 0;
    worldName.clear();
    enterGlobal = false;
    entering = false;
    if (universeBook.lastReason != QV_REASON_CONNECTION_LOST) recoveryDeadline = 0;
  }
  return wasInWorld ? 0 : QV_REASON_NOT_CONNECTED;
}

// ---- MSG_ENTER, MSG_STATE, conference mode ----------------------------------

void ClientInstance::SendWorldEnter() {
  if (!world.isSecured() || !universe.isSecured()) return;
  const UniverseLoginState& login = universe.loginState();
  ProtocolMessage enter;
  enter.SetHeader(MSG_ENTER, 0, kClientProtocolVersion);
  enter.AddString(TAG_WORLD_NAME, worldName);
  // An empty ticket goes as an empty record.
  enter.AddData(TAG_WORLD_TICKET, worldTicket.bytes.data(),
                static_cast<size_t>(worldTicket.length));
  enter.AddInt(TAG_SESSION_NUMBER, login.sessionNumber);
  enter.AddInt(TAG_OWN_CITIZEN_NUMBER, login.citizenNumber);
  enter.AddByte(TAG_ENTER_GLOBAL, enterGlobal ? 1 : 0);
  enter.AddInt(TAG_INTEREST_MASK, interestMask);
  if (clientId != 0) enter.AddInt(TAG_CLIENT_ID, clientId);
  world.Send(enter);
}

int32_t ClientInstance::SendState() {
  if (!world.inWorld()) return QV_REASON_NOT_CONNECTED;

  // The special avatar types are kept only where the world and the login
  // allow them.
  const UniverseLoginState& login = universe.loginState();
  int32_t type = attributes.GetInt(QV_MY_TYPE);
  if (type == kTypeWorldCustomAvatar) {
    const bool noPaths = attributes.GetString(QV_WORLD_CAV_OBJECT_PATH)[0] == '\0' &&
                         attributes.GetString(QV_WORLD_OBJECT_PATH)[0] == '\0';
    const int32_t bit = login.citizenForm   ? kCavCitizenBit
                        : login.botForm     ? kCavBotBit
                        : login.touristForm ? kCavTouristBit
                                            : 0;
    if (noPaths || (attributes.GetInt(QV_WORLD_ENABLE_CAV) & bit) == 0) type = 0;
  } else if (type == kTypeUniverseCustomAvatar) {
    if (!login.customAvatarsAllowed) type = 0;
  } else if (type == kTypeCitizenOnly) {
    if (login.botForm || login.touristForm) type = 0;
  }
  attributes.SetInt(QV_MY_TYPE, type);

  static constexpr struct {
    uint16_t tag;
    int attribute;
  } kState[] = {
      {TAG_AVATAR_X, QV_MY_X},
      {TAG_AVATAR_Y, QV_MY_Y},
      {TAG_AVATAR_Z, QV_MY_Z},
      {TAG_AVATAR_YAW, QV_MY_YAW},
      {TAG_AVATAR_PITCH, QV_MY_PITCH},
      {TAG_AVATAR_TYPE, QV_MY_TYPE},
      {TAG_AVATAR_GESTURE, QV_MY_GESTURE},
      {TAG_AVATAR_ZONE, QV_MY_ZONE},
      {TAG_AVATAR_STATE, QV_MY_STATE},
  };
  ProtocolMessage state;
  state.SetHeader(MSG_STATE, 0, kClientProtocolVersion);
  for (const auto& field : kState) {
    const int32_t value = attributes.GetInt(field.attribute);
    if (value != 0) state.AddInt(field.tag, value);
  }
  stateSent = true;
  return ReasonOfSend(world.Send(state));
}

void qv_conference_mode_send(int32_t mode) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  if (!qv_initialized || qv_current_instance == nullptr || qv_current_instance->destroyed) return;
  ClientInstance& instance = *qv_current_instance;
  if (instance.world.state() != SockState::Connected || !instance.world.sendCipher().IsSet()) {
    return;
  }
  ProtocolMessage message;
  message.SetHeader(MSG_CONFERENCE_MODE, 0, kClientProtocolVersion);
  message.AddInt(TAG_CONFERENCE_MODE, (mode & kConferenceModeMask) | 1);
  instance.world.Send(message);
}

// ---- lookup reply -----------------------------------------------------------

void ClientInstance::HandleWorldLookupReply(const ProtocolMessage& message) {
  world.Disconnect();
  const int32_t reason = message.GetInt(TAG_REASON);
  universeBook.lastReason = reason;
  const std::string name = CutWorldName(message.GetString(TAG_WORLD_NAME));

  const auto refuse = [&](int32_t why) {
    universeBook.lastReason = why;
    attributes.SetString(QV_WORLD_NAME, name);
    FireCallback(QV_CALLBACK_ENTER, why);
    worldBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now() + client_timing::kWorldRetry;
  };
  if (reason != 0) {
    refuse(reason);
    return;
  }

  const MessageAttribute* ticket = message.Find(TAG_WORLD_TICKET, WIRE_DATA);
  if (ticket == nullptr) {
    worldTicket.Clear();
    return;
  }
  const std::optional<int32_t> address = message.FindInt(TAG_WORLD_ADDRESS);
  const std::optional<int32_t> port = message.FindInt(TAG_WORLD_PORT);
  if (!address || !port) return;

  // The address is the IPv4 address in network byte order, as the socket
  // layer takes it. A ticket shorter than its buffer would leave the world
  // server reading bytes that never came.
  const uint32_t ipv4 = static_cast<uint32_t>(*address);
  const std::span<const uint8_t> bytes =
      ticket->HasHeapValue() ? ticket->AsData() : std::span<const uint8_t>();
  if (!UsableWorldAddress(ipv4, *port) || bytes.size() < static_cast<size_t>(Ticket::kSize)) {
    worldTicket.Clear();
    refuse(QV_REASON_TICKET_REFUSED);
    return;
  }

  worldTicket.Assign(bytes);
  worldName = name;
  attributes.SetString(QV_WORLD_NAME, name);
  SetDisconnectReason(0);
  worldBook.lastReason = 0;
  recoveryDeadline = Now() + client_timing::kWorldRetry;
  const uint16_t worldPort = static_cast<uint16_t>(*port);
  if (world.Connect(ipv4, worldPort) != 0) world.Connect(ipv4, worldPort);
}

// ---- enter reply ------------------------------------------------------------

void ClientInstance::HandleEnterReply(const ProtocolMessage& message) {
  const int32_t reason = message.GetInt(TAG_REASON);
  worldBook.lastReason = reason;
  world.setInWorld(reason == 0);
  FireCallback(QV_CALLBACK_ENTER, reason);
  if (destroyed) return;

  if (reason == 0) {
    // The callback may have left the world again; then nothing follows.
    if (!world.inWorld()) return;
    FireEvent(QV_EVENT_WORLD_ATTRIBUTES);
    if (destroyed || !world.inWorld()) return;
    entering = false;
    if (stateSent) SendState();
    SendXferWorld(worldName.c_str());
    // A new world has its own voice-cast server: ask for a grant at once.
    DropVoipcast();
    voipcastRetry = 0;
    return;
  }

  if (IsFinal(reason)) {
    Leave(false);
    worldBook.lastReason = reason;
    SetDisconnectReason(reason);
    FireEvent(QV_EVENT_WORLD_DISCONNECT);
    if (destroyed) return;
  } else {
    worldBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now() + client_timing::kWorldRetry;
  }
  SendXferWorld("");
  voipcastRetry = pollTime + client_timing::kVoipcastRetry;
}

// ---- world disconnect -------------------------------------------------------

void ClientInstance::HandleWorldDisconnect(const ProtocolMessage& message) {
  const int32_t reason = message.GetInt(TAG_DISCONNECT_REASON);
  SetDisconnectReason(reason);
  if (reason == 0) return;
  if (world.inWorld()) Leave(!IsFinal(worldBook.lastReason));
  worldBook.lastReason = reason;
  SetDisconnectReason(reason);
  FireEvent(QV_EVENT_WORLD_DISCONNECT);
}

// ---- results and joins ------------------------------------------------------

namespace {

constexpr records::FieldSpec kJoinFields[] = {
    records::ReasonField(),
    records::IntField(TAG_CITIZEN_NUMBER, QV_JOIN_CITIZEN),
    records::StringField(TAG_CITIZEN_NAME, QV_JOIN_NAME),
};
constexpr records::FieldSpec kJoinReplyFields[] = {
    records::ReasonField(),
    records::IntField(TAG_CITIZEN_NUMBER, QV_JOIN_CITIZEN),
    records::IntField(TAG_AVATAR_X, QV_JOIN_X),
    records::IntField(TAG_AVATAR_Y, QV_JOIN_Y),
    records::IntField(TAG_AVATAR_Z, QV_JOIN_Z),
    records::IntField(TAG_AVATAR_YAW, QV_JOIN_YAW),
    records::StringField(TAG_WORLD_NAME, QV_JOIN_WORLD),
};

}  // namespace

namespace records {

namespace {

constexpr ConnectionKind U = ConnectionKind::Universe;
constexpr ConnectionKind W = ConnectionKind::World;

constexpr RecordRoute kRoutes[] = {
    {W, MSG_RESULT_8, "HandleWorldResult8", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_8, ReasonMode::Kept), false, nullptr},
    {W, MSG_RESULT_61, "HandleWorldResult61", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_61, ReasonMode::Kept), false, nullptr},
    {U, MSG_JOIN, "HandleJoin", kJoinFields, EventSlot(QV_EVENT_JOIN), false, nullptr},
    {U, MSG_JOIN_REPLY, "HandleJoinReply", kJoinReplyFields,
     CallbackSlot(QV_CALLBACK_JOIN, ReasonMode::Kept), false, nullptr},
};

}  // namespace

std::span<const RecordRoute> WorldEntryRoutes() {
  return kRoutes;
}

}  // namespace records
