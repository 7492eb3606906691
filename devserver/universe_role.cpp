// Sections: names and digests, accounts and logins, tickets, handlers.
#include "devserver/universe_role.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

#include "devserver/role_message.h"
#include "devserver/server_session.h"
#include "net/md5.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_LOGIN and MSG_WORLD_LOOKUP tags.

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A field of any length but 16 is unequal before a byte is compared, since CRYPTO_memcmp reads 16
// bytes from both sides. Its running time does not depend on where the first difference lies.
bool digestEquals(std::span<const uint8_t> received, const std::array<uint8_t, 16>& expected) {
  return received.size() == expected.size() &&
         CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

void putLittleEndian32(uint8_t out[4], uint32_t value) {
  // Shifting makes the byte order independent of the host: 1992 is 0x7C8 and comes out as C8 07 00
  // 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// ---- names and digests ------------------------------------------------------

bool devNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so the bytes of a non-ASCII letter must match exactly.
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::array<uint8_t, 16> UniverseRole::passwordDigest(std::string_view password) {
  std::array<uint8_t, 16> digest{};
  // The client sends 16 zero bytes for an empty password and refuses
  // passwords past 254 bytes, so those never match anything else either.
  if (password.empty() || password.size() > 254) return digest;
  // The hashed input is the length as four little-endian bytes, then the password back to front:
  // "abc" becomes 03 00 00 00 63 62 61.
  std::vector<uint8_t> input(4 + password.size());
  putLittleEndian32(input.data(), static_cast<uint32_t>(password.size()));
  std::reverse_copy(password.begin(), password.end(), input.begin() + 4);
  const MD5::Digest d = MD5::Of(input.data(), input.size());
  // The buffer holds the password in clear, so it is wiped before the vector frees it; a plain
  // memset there could be optimized away.
  OPENSSL_cleanse(input.data(), input.size());
  std::copy(d.begin(), d.end(), digest.begin());
  return digest;
}

// MD5 over the four number bytes and then the name exactly as given, case and quotes included.
// onLogin passes the spelling the client sent, so "BOB" can log in to the account "bob" with a
// digest made over "BOB".
std::array<uint8_t, 16> UniverseRole::loginDigest(int32_t clientNumber, std::string_view name) {
  uint8_t number[4];
  putLittleEndian32(number, static_cast<uint32_t>(clientNumber));
  MD5 md5;
  md5.Update(number, sizeof number);
  md5.Update(name.data(), name.size());
  const MD5::Digest d = md5.Final();
  std::array<uint8_t, 16> digest{};
  std::copy(d.begin(), d.end(), digest.begin());
  return digest;
}

// ---- accounts and logins ----------------------------------------------------

UniverseRole::UniverseRole(DevServer& server, const std::vector<DevUser>& users)
    : m_server(server) {
  int32_t citizen = kFirstCitizen;
  for (const DevUser& user : users) {
    // A repeated name would shadow the first account; keep the first.
    if (account(user.name) != nullptr) continue;
    // The number advances only for an account that is kept: users ann, Ann and bob give ann 1000
    // and bob 1001.
    m_accounts.push_back(DevAccount{user.name, user.password, citizen++});
  }
  setAttribute(0, "Y");                            // QV_UNIVERSE_ALLOW_TOURISTS
  setAttribute(5, std::to_string(kClientNumber));  // QV_UNIVERSE_BUILD_NUMBER
  setAttribute(12, "Welcome to the development universe.");
  setAttribute(29, "Velmo development universe");
}

const DevAccount* UniverseRole::account(std::string_view name) const {
  // The constructor and addAccount both refuse a name that is already here, so at most one account
  // matches. The pointer leads into the vector and may dangle once addAccount grows it.
  for (const DevAccount& a : m_accounts) {
    if (devNamesEqual(a.name, name)) return &a;
  }
  return nullptr;
}

const DevAccount* UniverseRole::addAccount(std::string name, std::string password) {
  if (account(name) != nullptr) return nullptr;
  // One past the highest number in use: accounts 1000 and 1001 give 1002, and an empty list gives
  // 1000.
  int32_t citizen = kFirstCitizen;
  for (const DevAccount& a : m_accounts) citizen = std::max(citizen, a.citizen + 1);
  m_accounts.push_back(DevAccount{std::move(name), std::move(password), citizen});
  return &m_accounts.back();
}

bool UniverseRole::setPassword(std::string_view name, std::string password) {
  for (DevAccount& a : m_accounts) {
    if (devNamesEqual(a.name, name)) {
      // Logins already made stay as they are; onLogin compares against the new password from the
      // next attempt on.
      a.password = std::move(password);
      return true;
    }
  }
  return false;
}

const DevAccount* UniverseRole::accountOf(int32_t citizen) const {
  // Account numbers start at 1000, so the 0 of a tourist or of an absent privilege finds nothing.
  // replyLogin relies on this to send an empty privilege name.
  for (const DevAccount& a : m_accounts) {
    if (a.citizen == citizen) return &a;
  }
  return nullptr;
}

const DevLogin* UniverseRole::loginOn(uint32_t connection) const {
  // The pointer stays good while other connections log in or out, and ends when this one closes or
  // sends another login.
  auto it = m_logins.find(connection);
  return it == m_logins.end() ? nullptr : &it->second;
}

const DevLogin* UniverseRole::loginOfSession(int32_t session) const {
  // The map is keyed by connection, so finding a session takes a scan.
  for (const auto& [connection, login] : m_logins) {
    if (login.session == session) return &login;
  }
  return nullptr;
}

std::vector<const DevLogin*> UniverseRole::logins() const {
  std::vector<const DevLogin*> out;
  // The order is that of the connection ids, and each pointer lives only as long as its login.
  for (const auto& [connection, login] : m_logins) out.push_back(&login);
  return out;
}

// ---- tickets ----------------------------------------------------------------

DevTicket UniverseRole::issueTicket(DevTicketKind kind, int32_t session, std::string world) {
  // One live ticket per session and kind: a new lookup replaces the old one,
  // so the store stays bounded by the logins.
  std::erase_if(m_tickets,
                [&](const DevTicket& t) { return t.kind == kind && t.session == session; });
  DevTicket ticket;
  ticket.kind = kind;
  ticket.session = session;
  // A session without a login still gets a ticket, with citizen 0 as for a tourist.
  const DevLogin* login = loginOfSession(session);
  ticket.citizen = login != nullptr ? login->citizen : 0;
  ticket.world = std::move(world);
  // Only a result of 1 means success. The session's earlier ticket of this kind is already erased
  // here, so after a failure it holds none.
  if (RAND_bytes(ticket.bytes.data(), static_cast<int>(ticket.bytes.size())) != 1) {
    // Without random bytes no ticket can be told from a guess: hand out one
    // that is never accepted.
    ticket.bytes.fill(0);
    return ticket;
  }
  m_tickets.push_back(ticket);
  return ticket;
}

std::optional<DevTicket> UniverseRole::redeemTicket(DevTicketKind kind,
                                                    std::span<const uint8_t> bytes) {
  // The comparison below reads kSize bytes from both sides, so any other length must be turned
  // away first.
  if (bytes.size() != DevTicket::kSize) return std::nullopt;
  for (auto it = m_tickets.begin(); it != m_tickets.end(); ++it) {
    // A ticket presented as the wrong kind is not used up; it stays redeemable as its own kind.
    if (it->kind != kind) continue;
    if (CRYPTO_memcmp(it->bytes.data(), bytes.data(), DevTicket::kSize) != 0) continue;
    // Copied before the erase, which destroys the stored one. The erase is what makes a second
    // redeem of the same bytes fail.
    DevTicket ticket = *it;
    m_tickets.erase(it);
    return ticket;
  }
  return std::nullopt;
}

// ---- handlers ---------------------------------------------------------------

void UniverseRole::onSecured(ServerSession& session) {
  sendAttributes(session);
}

void UniverseRole::sendAttributes(ServerSession& session) {
  ProtocolMessage message = role_message::message(MSG_ATTRIBUTES);
  for (const auto& [tag, text] : m_attributes) message.AddString(tag, text);
  // Unless set, the universe time is the moment of sending.
  if (m_attributes.count(kUniverseTimeRecord) == 0) {
    // Seconds since 1970 as decimal text, because the attributes travel as strings.
    message.AddString(kUniverseTimeRecord,
                      std::to_string(static_cast<long long>(std::time(nullptr))));
  }
  session.Send(message);
}

void UniverseRole::onClosed(ServerSession& session) {
  auto it = m_logins.find(session.id());
  // A connection that never got a login accepted ends here, and the listeners do not run for it.
  if (it == m_logins.end()) return;
  // A copy, because the erase destroys the entry while the ticket cleanup, the log line and the
  // listeners still need it. Listeners that query the logins no longer find this one.
  const DevLogin login = it->second;
  m_logins.erase(it);
  std::erase_if(m_tickets, [&](const DevTicket& t) { return t.session == login.session; });
  m_server.log("universe: " + login.name + " logged out (session " + std::to_string(login.session) +
               ")");
  for (const auto& listener : m_closedListeners) listener(login);
}

void UniverseRole::replyLogin(ServerSession& session, int32_t reason, const DevLogin* login) {
  ProtocolMessage reply = role_message::withReason(MSG_LOGIN, reason);
  // A refusal passes null and sends the reason alone. A reason other than 0 can still come with a
  // login: kPrivilegeWrong does, and the fields are then sent as usual.
  if (login != nullptr) {
    reply.AddInt(TAG_SESSION_NUMBER, login->session);
    reply.AddInt(TAG_CITIZEN_NUMBER, login->citizen);
    reply.AddString(TAG_CITIZEN_NAME, login->name);
    const DevAccount* privilege = accountOf(login->privilege);
    reply.AddString(TAG_LOGIN_PRIVILEGE_NAME, privilege != nullptr ? privilege->name : "");
    reply.AddInt(TAG_CITIZEN_TIME_LEFT, 0);
    reply.AddInt(TAG_CITIZEN_PAV_ENABLED, 1);
    reply.AddInt(TAG_CITIZEN_CAV_ENABLED, 0);
    reply.AddString(TAG_CITIZEN_HASH, "");
  }
  session.Send(reply);
}

void UniverseRole::onLogin(ServerSession& session, const ProtocolMessage& message) {
  // A new login on the connection replaces whatever it was logged in as.
  if (auto it = m_logins.find(session.id()); it != m_logins.end()) {
    // Saved before the erase, since the tickets are found by session number. This happens before
    // any check, so a refused attempt leaves the connection logged out.
    const int32_t old = it->second.session;
    m_logins.erase(it);
    std::erase_if(m_tickets, [&](const DevTicket& t) { return t.session == old; });
  }

  const std::string name = role_message::cut(message.GetString(TAG_LOGIN_NAME));
  const int32_t clientNumber = message.GetInt(TAG_CLIENT_NUMBER);
  // Counts, logs and answers a refusal. It returns nothing, so "return refuse(...)" also ends the
  // handler, before a session number is spent.
  const auto refuse = [&](int32_t reason, const char* why) {
    ++m_refused;
    m_server.log("universe: login of " + (name.empty() ? std::string("(no name)") : name) +
                 " refused: " + why);
    replyLogin(session, reason, nullptr);
  };

  if (name.empty()) return refuse(dev_reason::kNoSuchAccount, "no name");
  // The first character alone decides. A tourist skips the account and password checks but not the
  // login digest.
  const bool tourist = name.front() == '"';
  const DevAccount* account = tourist ? nullptr : this->account(name);
  if (!tourist && account == nullptr) return refuse(dev_reason::kNoSuchAccount, "no such account");
  // Checked ahead of the password, so when both digests are wrong the client hears
  // kVersionOutdated and not kPasswordWrong.
  if (!digestEquals(message.GetData(TAG_LOGIN_DIGEST), loginDigest(clientNumber, name))) {
    return refuse(dev_reason::kVersionOutdated, "login digest does not match");
  }
  // The tourist test has to come first: account is null for a tourist.
  if (!tourist &&
      !digestEquals(message.GetData(TAG_PASSWORD_DIGEST), passwordDigest(account->password))) {
    return refuse(dev_reason::kPasswordWrong, "password wrong");
  }

  DevLogin login;
  login.connection = session.id();
  // Each accepted login takes a new number, even a repeat on the same connection: the first gets
  // 2, the next 3. Tickets are tied to this number and so never pass to a later login.
  login.session = m_nextSession++;
  login.citizen = tourist ? 0 : account->citizen;
  // An account's own spelling replaces the one typed, so logging in as "BOB" shows as "bob".
  login.name = tourist ? name : account->name;
  login.tourist = tourist;
  login.clientId = message.GetInt(TAG_CLIENT_ID);

  int32_t reason = 0;
  // The digest must fit the password of the account acted for: citizen 1000 asking for 1001 needs
  // the password of 1001. Without this field the privilege stays 0 and the reason 0.
  if (const std::optional<int32_t> number = message.FindInt(TAG_LOGIN_PRIVILEGE_NUMBER)) {
    const DevAccount* privilege = accountOf(*number);
    if (privilege != nullptr &&
        digestEquals(message.GetData(TAG_PRIVILEGE_DIGEST), passwordDigest(privilege->password))) {
      login.privilege = *number;
    } else {
      // Logged in, but not with the privilege asked for.
      reason = dev_reason::kPrivilegeWrong;
    }
  }
  // The reference is to the map's own entry, which stays in place while other logins come and go.
  const DevLogin& stored = m_logins[session.id()] = login;
  m_server.log("universe: " + stored.name + " logged in (citizen " +
               std::to_string(stored.citizen) + ", session " + std::to_string(stored.session) +
               ")");
  session.admit();
  replyLogin(session, reason, &stored);
}

void UniverseRole::onWorldLookup(ServerSession& session, const ProtocolMessage& message) {
  const std::string asked = role_message::cut(message.GetString(TAG_WORLD_NAME));
  const DevLogin* login = loginOn(session.id());
  // The finder is asked only for a logged-in connection. With no finder set, every lookup by a
  // logged-in connection ends as kNoSuchWorld.
  const std::optional<WorldAddress> world =
      login != nullptr && m_findWorld ? m_findWorld(asked) : std::nullopt;
  if (login == nullptr || !world) {
    const int32_t reason = login == nullptr ? dev_reason::kNoSuchSession : dev_reason::kNoSuchWorld;
    m_server.log("universe: lookup of world " + asked + " refused (reason " +
                 std::to_string(reason) + ")");
    ProtocolMessage reply = role_message::withReason(MSG_WORLD_LOOKUP, reason);
    // A refusal repeats the name as asked; a success carries the finder's canonical name.
    reply.AddString(TAG_WORLD_NAME, asked);
    session.Send(reply);
    return;
  }
  // Issued only once the world is found. It replaces the session's previous world ticket, so after
  // two lookups in a row only the second ticket can be redeemed.
  const DevTicket ticket = issueTicket(DevTicketKind::World, login->session, world->name);
  ProtocolMessage reply = role_message::withReason(MSG_WORLD_LOOKUP, 0);
  reply.AddString(TAG_WORLD_NAME, world->name);
  reply.AddInt(TAG_WORLD_ADDRESS, static_cast<int32_t>(world->ipv4));
  reply.AddInt(TAG_WORLD_PORT, world->port);
  reply.AddData(TAG_WORLD_TICKET, ticket.bytes.data(), ticket.bytes.size());
  session.Send(reply);
}
