// Contacts on the development server's universe role: each citizen's list
// of other citizens, with confirmation, blocking, deletion and the online
// state the list shows.
//
// MSG_CONTACT_ADD (75 name, 77 options) lists the named citizen as waiting
// for confirmation (options bits 12-13 = 0x2000) and sends that citizen a
// contact request as a telegram: the bytes 0x0A 0x01, then "(number)name"
// of the one asking. Its answer, MSG_CONTACT_CONFIRM (76 the asker's
// number, 77 0 to confirm or -1 to deny), confirms the entry and lists the
// asker back, or takes the entry away. MSG_CONTACT_CHANGE (76 number, 77
// options) replaces the options of an entry, or with number 0 the citizen's
// own options; bits 14-15 = 0x8000 block the contact, which then sees the
// citizen offline and cannot send it telegrams. MSG_CONTACT_DELETE (76)
// removes the entry on both sides. MSG_PRESENCE_STATE (261 = 1 away) marks
// a login away.
//
// Every change reaches the logged-in citizens whose lists it touches as a
// MSG_CONTACT_QUERY entry: 75 name, 79 world, 78 state (1 online, 3 away, 5
// removed, 0 offline), 76 number, 77 options, 399 last seen. A
// MSG_CONTACT_QUERY request (76 = the number to continue after) lists one
// page of entries in number order and closes with an entry of number 0 that
// carries the own options (77) and the more byte (74).
//
// Own options bits 0-1 = 2 hide the citizen's state, bits 2-3 = 2 (8) its
// world. A list holds at most kMaxContacts entries.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;
class TelegramService;

struct DevContact {
  int32_t citizen = 0;
  int32_t options = 0;
  bool confirmed = false;
};

class ContactBook {
 public:
  static constexpr size_t kMaxContacts = 500;
  static constexpr size_t kDefaultPage = 20;
  // Contact states shown.
  static constexpr int32_t kOffline = 0;
  static constexpr int32_t kOnline = 1;
  static constexpr int32_t kAway = 3;
  static constexpr int32_t kRemoved = 5;
  // Option groups.
  static constexpr int32_t kWaitingMask = 0x3000;
  static constexpr int32_t kWaiting = 0x2000;
  static constexpr int32_t kConfirmed = 0x1000;
  static constexpr int32_t kBlockMask = 0xC000;
  static constexpr int32_t kBlocked = 0x8000;
  static constexpr int32_t kNotBlocked = 0x4000;
  // Options of an entry made by a confirmation.
  static constexpr int32_t kDefaultOptions = 0x5005;

  ContactBook(DevServer& server, LoginRoles& roles, TelegramService& telegrams);

  // ---- handlers -------------------------------------------------------------
  void onAdd(ServerSession& session, const ProtocolMessage& message);
  void onChange(ServerSession& session, const ProtocolMessage& message);
  void onDelete(ServerSession& session, const ProtocolMessage& message);
  void onConfirm(ServerSession& session, const ProtocolMessage& message);
  void onQuery(ServerSession& session, const ProtocolMessage& message);
  void onPresence(ServerSession& session, const ProtocolMessage& message);

  // A citizen logged in or out, entered or left a world, or changed what it
  // shows: the lists that hold it are told.
  void citizenChanged(int32_t citizen);
  void loggedOut(const DevLogin& login);

  // ---- queries --------------------------------------------------------------
  std::optional<DevContact> contact(int32_t owner, int32_t other) const;
  int32_t ownOptions(int32_t citizen) const;
  // Whether owner has blocked other.
  bool blocks(int32_t owner, int32_t other) const;
  void setPage(size_t entries) { m_page = entries == 0 ? 1 : entries; }

 private:
  // The citizen of a logged-in universe connection, or 0 (reason in reason).
  int32_t citizenOn(ServerSession& session) const;
  int32_t stateSeenBy(int32_t owner, const DevContact& entry) const;
  ProtocolMessage entryMessage(int32_t owner, const DevContact& entry) const;
  ProtocolMessage removedMessage(int32_t other) const;
  void pushEntry(int32_t owner, int32_t other);
  void pushRemoved(int32_t owner, int32_t other);

  DevServer& m_server;
  LoginRoles& m_roles;
  TelegramService& m_telegrams;
  std::map<int32_t, std::map<int32_t, DevContact>> m_lists;  // owner -> other -> entry
  std::map<int32_t, int32_t> m_ownOptions;
  std::map<int32_t, uint32_t> m_lastSeen;  // citizen -> wall-clock seconds of its last logout
  std::set<int32_t> m_away;                // sessions marked away
  size_t m_page = kDefaultPage;
};
