/*
 * Connects the messages of universe, world, transfer and voice-cast connections to the features
 * held in one SocialRoles object. Each handler passes session and message on to the feature
 * concerned, while logouts and world entries and exits reach the contacts through listeners.
 * Features that need each other's answers are joined here as well: telegrams ask the contacts
 * about blocks, and voice datagrams ask the channel about mutes. The options are taken by value at
 * install time, so changing them later has no effect on handlers already registered.
 */
#include "devserver/social_roles.h"

#include "devserver/server_session.h"
#include "net/message_types.h"

std::shared_ptr<SocialRoles> installSocialRoles(DevServer& server,
                                                std::shared_ptr<LoginRoles> roles,
                                                SocialOptions options) {
  auto social = std::make_shared<SocialRoles>(server, std::move(roles));
  // Callbacks stored inside the features or the login roles take this plain pointer. SocialRoles
  // owns both, so a shared pointer kept there would make the object own itself and never be freed.
  // Handlers in the server's tables hold the shared pointer instead and keep the object alive.
  SocialRoles* s = social.get();
  s->telegrams.setRefuses([s](int32_t to, int32_t from) { return s->contacts.blocks(to, from); });

  // ---- universe -------------------------------------------------------------
  RoleHandlers& universe = server.role(ConnectionKind::Universe);
  // The universe role decides the login first, and the result is read back with loginOn: null
  // means it was refused, and nothing may follow. The contacts come last, when the login is
  // already in the table they look at.
  universe.on(MSG_LOGIN, [social, options](ServerSession& session, const ProtocolMessage& m) {
    social->login->universe.onLogin(session, m);
    const DevLogin* login = social->login->universe.loginOn(session.id());
    if (login == nullptr) return;
    // A copy, so the steps below don't depend on the table entry staying where it is.
    const DevLogin accepted = *login;
    if (options.pushTransferGrant) social->transfer.pushGrant(session, accepted);
    social->telegrams.afterLogin(session, accepted);
    social->contacts.citizenChanged(accepted.citizen);
  });
  social->login->universe.addClosedListener(
      [s](const DevLogin& login) { s->contacts.loggedOut(login); });

  // Handlers are plain function pointers, so the lambdas passed in can't capture anything; they
  // reach the features through the SocialRoles argument. The shared pointer is captured once,
  // here.
  auto on = [social](RoleHandlers& role, uint16_t type,
                     void (*handler)(SocialRoles&, ServerSession&, const ProtocolMessage&)) {
    role.on(type, [social, handler](ServerSession& session, const ProtocolMessage& m) {
      handler(*social, session, m);
    });
  };
  using S = SocialRoles;
  using Ses = ServerSession;
  using M = ProtocolMessage;
  on(universe, MSG_VOIPCAST_GRANT,
     [](S& r, Ses& x, const M& m) { r.voipcast.onGrantRequest(x, m); });
  on(universe, MSG_TELEGRAM_SEND, [](S& r, Ses& x, const M& m) { r.telegrams.onSend(x, m); });
  on(universe, MSG_TELEGRAM_GET, [](S& r, Ses& x, const M& m) { r.telegrams.onGet(x, m); });
  on(universe, MSG_TELEGRAM_JOURNAL, [](S& r, Ses& x, const M& m) { r.telegrams.onJournal(x, m); });
  on(universe, MSG_CONTACT_ADD, [](S& r, Ses& x, const M& m) { r.contacts.onAdd(x, m); });
  on(universe, MSG_CONTACT_CHANGE, [](S& r, Ses& x, const M& m) { r.contacts.onChange(x, m); });
  on(universe, MSG_CONTACT_DELETE, [](S& r, Ses& x, const M& m) { r.contacts.onDelete(x, m); });
  on(universe, MSG_CONTACT_CONFIRM, [](S& r, Ses& x, const M& m) { r.contacts.onConfirm(x, m); });
  on(universe, MSG_CONTACT_QUERY, [](S& r, Ses& x, const M& m) { r.contacts.onQuery(x, m); });
  on(universe, MSG_PRESENCE_STATE, [](S& r, Ses& x, const M& m) { r.contacts.onPresence(x, m); });
  on(universe, MSG_WORLD_LIST, [](S& r, Ses& x, const M& m) { r.lists.onWorldList(x, m); });
  on(universe, MSG_USER_LIST, [](S& r, Ses& x, const M& m) { r.lists.onUserList(x, m); });
  on(universe, MSG_CHAT, [](S& r, Ses& x, const M& m) { r.chat.onUniverseChat(x, m); });

  // ---- world ----------------------------------------------------------------
  RoleHandlers& world = server.role(ConnectionKind::World);
  on(world, MSG_CHAT, [](S& r, Ses& x, const M& m) { r.chat.onWorldChat(x, m); });
  on(world, MSG_CHANNEL_DATA, [](S& r, Ses& x, const M& m) { r.chat.onWorldChannelData(x, m); });
  // Entering and leaving both end in citizenChanged, the same call a login makes, so the contacts
  // have one path for every change of a citizen's whereabouts.
  social->login->world.addEnteredListener([s](ServerSession&, const DevWorldMember& member) {
    s->contacts.citizenChanged(member.citizen);
  });
  social->login->world.addLeftListener(
      [s](const DevWorldMember& member) { s->contacts.citizenChanged(member.citizen); });

  // ---- transfer -------------------------------------------------------------
  RoleHandlers& transfer = server.role(ConnectionKind::Xfer);
  on(transfer, MSG_XFER_LOGIN, [](S& r, Ses& x, const M& m) { r.transfer.onLogin(x, m); });
  on(transfer, MSG_XFER_WORLD, [](S& r, Ses& x, const M& m) { r.transfer.onWorld(x, m); });
  transfer.onClosed([social](ServerSession& session) { social->transfer.onClosed(session); });

  // ---- voice-cast -----------------------------------------------------------
  RoleHandlers& voipcast = server.role(ConnectionKind::Voipcast);
  if (options.runChannel) {
    // The server keeps a muted member's datagram voice from the one that
    // muted it.
    s->voiceDatagrams.setMuted(
        [s](int32_t listener, int32_t speaker) { return s->channel.mutes(listener, speaker); });
    // Broadcasts reach the room's members addressed to its channel.
    s->voiceDatagrams.setChannelOf(
        [s](const std::string& world) { return s->channel.channelOf(world); });
    // The order matters: the channel is handed only the session, not the message, so the
    // voice-cast role must have dealt with the login before the channel looks at it.
    on(voipcast, MSG_VOIPCAST_LOGIN, [](S& r, Ses& x, const M& m) {
      r.voipcast.onLogin(x, m);
      r.channel.onVoipcastLogin(x);
    });
    on(voipcast, MSG_CHANNEL_DATA, [](S& r, Ses& x, const M& m) { r.channel.onChannelData(x, m); });
    // The reverse of the login order: the channel cleans up while the voice-cast role has not yet
    // handled the close.
    voipcast.onClosed([social](ServerSession& session) {
      social->channel.onClosed(session);
      social->voipcast.onClosed(session);
    });
  } else {
    // Without the channel, the voice-cast role handles login, data and close alone, and the mute
    // and channel lookups stay unset.
    on(voipcast, MSG_VOIPCAST_LOGIN, [](S& r, Ses& x, const M& m) { r.voipcast.onLogin(x, m); });
    on(voipcast, MSG_CHANNEL_DATA,
       [](S& r, Ses& x, const M& m) { r.voipcast.onChannelData(x, m); });
    voipcast.onClosed([social](ServerSession& session) { social->voipcast.onClosed(session); });
  }
  return social;
}
