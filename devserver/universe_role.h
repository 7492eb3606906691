// The universe role of the development server: accounts, logins, the
// universe attributes, world lookups and the entry tickets the other roles
// check.
//
// Accounts come from --user NAME:PASSWORD, numbered in order from citizen
// 1000. A login is accepted when its login digest matches the client number
// and name, and its password digest matches the account's password (a
// tourist, a name in double quotes, needs no account). Each accepted login
// gets a session number, and the connection keeps it until it closes. A
// world lookup of a logged-in connection names the world role's address and
// port and carries a fresh 255-byte ticket, which the world role takes back
// exactly once at MSG_ENTER.
//
// Threads: everything here runs on the server's loop thread (handlers,
// hooks, and functions run through DevServer::call); nothing is locked.
// Passwords and tickets are never logged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/dev_server.h"

class ProtocolMessage;
class ServerSession;

// Reasons this server gives. The client shows 3 and 13 as "no such account"
// and "password wrong", 27 as "room does not exist" and 67 as "no such
// session".
namespace dev_reason {
inline constexpr int32_t kNoSuchAccount = 3;
inline constexpr int32_t kPasswordWrong = 13;
inline constexpr int32_t kVersionOutdated = 18;  // a login digest that does not match
inline constexpr int32_t kNoSuchWorld = 27;
inline constexpr int32_t kPrivilegeWrong = 43;  // login accepted, privilege dropped
inline constexpr int32_t kNoSuchSession = 67;   // not logged in, or a ticket refused
}  // namespace dev_reason

struct DevAccount {
  std::string name;
  std::string password;  // secret: never logged
  int32_t citizen = 0;
};

struct DevLogin {
  uint32_t connection = 0;  // ServerSession id of the universe connection
  int32_t session = 0;
  int32_t citizen = 0;    // 0 for a tourist
  int32_t privilege = 0;  // citizen number acted for, 0 for none
  std::string name;       // as the client shows it (tourists in quotes)
  bool tourist = false;
  int32_t clientId = 0;
};

enum class DevTicketKind { World, Xfer, Voipcast };

struct DevTicket {
  static constexpr size_t kSize = 255;
  DevTicketKind kind = DevTicketKind::World;
  std::array<uint8_t, kSize> bytes{};
  int32_t session = 0;
  int32_t citizen = 0;
  std::string world;
};

class UniverseRole {
 public:
  static constexpr int32_t kFirstCitizen = 1000;
  static constexpr int32_t kClientNumber = 1992;

  // What the universe knows of a world: its canonical name, and where its
  // server listens (IPv4 in network byte order).
  struct WorldAddress {
    std::string name;
    uint32_t ipv4 = 0;
    uint16_t port = 0;
  };
  using WorldFinder = std::function<std::optional<WorldAddress>(std::string_view name)>;

  UniverseRole(DevServer& server, const std::vector<DevUser>& users);

  // ---- handlers (registered by installLoginRoles) ---------------------------
  void onSecured(ServerSession& session);
  void onClosed(ServerSession& session);
  void onLogin(ServerSession& session, const ProtocolMessage& message);
  void onWorldLookup(ServerSession& session, const ProtocolMessage& message);

  // ---- configuration --------------------------------------------------------
  void setWorldFinder(WorldFinder finder) { m_findWorld = std::move(finder); }
  // The universe attributes message numbers its records by attribute:
  // record 11 is the universe time.
  static constexpr uint16_t kUniverseTimeRecord = 11;
  // A universe attribute sent after every key exchange, by tag, as text.
  void setAttribute(uint16_t tag, std::string text) { m_attributes[tag] = std::move(text); }
  void clearAttribute(uint16_t tag) { m_attributes.erase(tag); }
  // Run when a universe connection closes, after its login is gone (for the
  // features that keep per-login state).
  void addClosedListener(std::function<void(const DevLogin&)> listener) {
    m_closedListeners.push_back(std::move(listener));
  }

  // ---- queries --------------------------------------------------------------
  // Names compare without regard to ASCII case.
  const DevAccount* account(std::string_view name) const;
  const DevAccount* accountOf(int32_t citizen) const;
  const std::vector<DevAccount>& accounts() const { return m_accounts; }
  // A new account numbered after the last (the account requests); null when
  // the name is taken. Earlier account pointers may move.
  const DevAccount* addAccount(std::string name, std::string password);
  // Replaces the password of the named account; false when there is none.
  bool setPassword(std::string_view name, std::string password);
  const DevLogin* loginOn(uint32_t connection) const;
  const DevLogin* loginOfSession(int32_t session) const;
  std::vector<const DevLogin*> logins() const;
  // Logins refused so far (for tests).
  int refusedLogins() const { return m_refused; }

  // ---- tickets --------------------------------------------------------------
  // A fresh random ticket for a logged-in session; kept until redeemed or
  // the session ends.
  DevTicket issueTicket(DevTicketKind kind, int32_t session, std::string world);
  // Takes a ticket back: the ticket of that kind whose bytes match exactly,
  // removed so it works once. nullopt for anything else.
  std::optional<DevTicket> redeemTicket(DevTicketKind kind, std::span<const uint8_t> bytes);
  size_t outstandingTickets() const { return m_tickets.size(); }

  // The digests the client sends, computed over the account's data.
  static std::array<uint8_t, 16> passwordDigest(std::string_view password);
  static std::array<uint8_t, 16> loginDigest(int32_t clientNumber, std::string_view name);

 private:
  void sendAttributes(ServerSession& session);
  void replyLogin(ServerSession& session, int32_t reason, const DevLogin* login);

  DevServer& m_server;
  std::vector<DevAccount> m_accounts;
  std::map<uint16_t, std::string> m_attributes;
  std::map<uint32_t, DevLogin> m_logins;  // by connection
  std::vector<DevTicket> m_tickets;
  std::vector<std::function<void(const DevLogin&)>> m_closedListeners;
  WorldFinder m_findWorld;
  // Session numbers are the collab channel's member ids, where 1 is set
  // apart (never muted, the stand-in of the own id): clients get 2 on.
  int32_t m_nextSession = 2;
  int m_refused = 0;
};

// ASCII case-insensitive equality of two names.
bool devNamesEqual(std::string_view a, std::string_view b);
