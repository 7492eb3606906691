// The development server's features beyond login and world entry: the
// transfer and voice-cast roles with their grants, the voice-cast role's
// datagram relay, telegrams, contacts, the chat and channel-data relays,
// and the world and user lists.
//
// installSocialRoles adds their handlers next to those of installLoginRoles
// (call it after that and before DevServer::start). It wraps the universe
// role's login handler to follow each accepted login with the transfer
// grant (when pushTransferGrant is set), the telegram notice and the
// contacts' online state, and listens to logouts and world entries and
// exits for the contacts. The returned object owns the features; the
// handlers share it, so it lives as long as the server's tables. Its
// members are used on the loop thread only (from a test, through
// DevServer::call).
#pragma once

#include <memory>

#include "devserver/channel_role.h"
#include "devserver/chat_relay.h"
#include "devserver/contacts.h"
#include "devserver/login_roles.h"
#include "devserver/telegrams.h"
#include "devserver/transfer_role.h"
#include "devserver/universe_lists.h"
#include "devserver/voice_datagram_relay.h"
#include "devserver/voipcast_role.h"

struct SocialOptions {
  // Push MSG_XFER_GRANT after every accepted login, so clients connect to
  // the transfer role.
  bool pushTransferGrant = true;
  // The voice-cast role runs the collab channel; off, it relays every
  // channel-data blob unread to the rest of the room.
  bool runChannel = true;
};

struct SocialRoles {
  SocialRoles(DevServer& server, std::shared_ptr<LoginRoles> roles)
      : login(std::move(roles)),
        transfer(server, login->universe),
        voipcast(server, *login),
        channel(server, *login, voipcast),
        voiceDatagrams(server, voipcast),
        telegrams(server, login->universe),
        contacts(server, *login, telegrams),
        chat(server, *login),
        lists(*login) {}

  std::shared_ptr<LoginRoles> login;
  TransferRole transfer;
  VoipcastRole voipcast;
  ChannelRole channel;
  VoiceDatagramRelay voiceDatagrams;  // the voice-cast role's UDP side
  TelegramService telegrams;
  ContactBook contacts;
  ChatRelay chat;
  UniverseLists lists;
};

std::shared_ptr<SocialRoles> installSocialRoles(DevServer& server,
                                                std::shared_ptr<LoginRoles> roles,
                                                SocialOptions options = {});
