// Sections: addresses, passwords and mail, handlers, installation.
#include "devserver/account_requests.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "devserver/role_message.h"
#include "devserver/server_session.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

// MSG_PASSWORD_RESET and MSG_ACCOUNT_CREATE tags.
constexpr uint16_t kTagName = 58;
constexpr uint16_t kTagEmail = 53;

// Both bounds are inclusive and count bytes: an address of 254 passes and one of 255 is refused
// with reason 105, while 6 passes and 5 is refused with 106.
constexpr size_t kMaxEmail = 254;
constexpr size_t kMinEmail = 6;
constexpr size_t kMaxName = 32;
constexpr size_t kPasswordLength = 10;

// Only the ASCII letters A to Z change; other bytes stay as they are, so comparisons do not depend
// on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// '@' is in the set because emailFormatReason runs this over the whole address, after it has made
// sure there is exactly one.
bool addressCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(".!#$%&'*+/=?^_`{|}~-@").find(c) != std::string_view::npos;
}

// A leading quote or asterisk marks the login name forms of tourists, bots and citizens, so an
// account name may not begin with either.
bool usableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  if (name.front() == '"' || name.front() == '*' || name.front() == ' ' || name.back() == ' ') {
    return false;
  }
  // The cast matters where char is signed: bytes from 128 up, as in UTF-8 names, would be negative
  // there and fail the comparison with 32.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 32 && c != 127; });
}

// Returns "" when no random bytes can be had; both callers test for that before they change an
// account.
std::string newPassword() {
  static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[kPasswordLength];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string out;
  // The alphabet has 57 characters, and the subtraction leaves out its terminating zero. A byte of
  // 200 gives 200 % 57 = 29, which is 'E'.
  for (unsigned char b : bytes) out.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return out;
}

}  // namespace

AccountRequests::AccountRequests(DevServer& server, UniverseRole& universe,
                                 AccountRequestOptions options)
    : m_server(server), m_universe(universe), m_options(std::move(options)) {
  for (const DevAccount& a : m_universe.accounts()) {
    m_emails.emplace_back(a.name, lower(a.name) + "@dev.invalid");
  }
}

// ===== addresses =====

int32_t AccountRequests::emailFormatReason(std::string_view email) {
  using namespace account_reason;
  // The order matters: each check relies on the ones before it, and the first that fails decides
  // the reason.
  if (email.size() > kMaxEmail) return kEmailTooLong;
  if (email.size() < kMinEmail) return kEmailTooShort;
  const size_t at = email.find('@');
  if (at == std::string_view::npos) return kEmailNoAt;
  if (email.find('@', at + 1) != std::string_view::npos) return kEmailTwoAts;
  if (at == 0) return kEmailNoLocalPart;
  if (!std::all_of(email.begin(), email.end(), addressCharacter)) return kEmailBadCharacter;
  const std::string_view domain = email.substr(at + 1);
  // With nothing after the '@', as in "abcde@", the search for a dot fails first, so front() and
  // back() are not reached on an empty domain.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos) {
    return kEmailBadDomain;
  }
  return 0;
}

std::string AccountRequests::emailOf(std::string_view name) const {
  for (const auto& [account, email] : m_emails) {
    if (devNamesEqual(account, name)) return email;
  }
  return "";
}

// Replaces the address of a known account and appends otherwise, which keeps one entry per account
// name.
void AccountRequests::setEmail(std::string_view name, std::string email) {
  for (auto& [account, address] : m_emails) {
    if (devNamesEqual(account, name)) {
      address = std::move(email);
      return;
    }
  }
  m_emails.emplace_back(std::string(name), std::move(email));
}

// ===== passwords and mail =====

void AccountRequests::deliver(DevMail mail) {
  m_server.log("universe: mail for " + mail.name + " to " + mail.to);
  if (!m_options.mailboxDir.empty()) {
    char file[32];
    // The mail joins m_mails only at the end, so the first file is mail-0001.txt. The count
    // restarts with each AccountRequests object, and O_TRUNC then replaces files of an earlier
    // run. Even a 20-digit number fits: 6 + 20 + 4 characters and the zero make 31 bytes.
    std::snprintf(file, sizeof file, "/mail-%04zu.txt", m_mails.size() + 1);
    const std::string path = m_options.mailboxDir + file;
    // The file holds a password in plain text, hence the owner-only mode; O_NOFOLLOW makes the
    // open fail if the file name is a symbolic link.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string text =
          "To: " + mail.to + "\nAccount: " + mail.name + "\nPassword: " + mail.password + "\n";
      const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      if (!ok) m_server.log("universe: mailbox file " + path + " not written");
    } else {
      m_server.log("universe: mailbox file " + path + " cannot be created");
    }
  }
  // Kept in memory even when the file could not be written; a failed write does not undo the
  // request either.
  m_mails.push_back(std::move(mail));
}

// ===== handlers =====

void AccountRequests::onPasswordReset(ServerSession& session, const ProtocolMessage& message) {
  using namespace account_reason;
  const std::string name = role_message::cut(message.GetString(kTagName));
  const std::string email = role_message::cut(message.GetString(kTagEmail));
  const auto reply = [&](int32_t reason, const char* why) {
    if (reason != 0) m_server.log("universe: new password for " + name + " refused: " + why);
    role_message::sendReason(session, MSG_RESULT_122, reason);
  };
  if (m_universe.loginOn(session.id()) != nullptr) return reply(kNotAuthorized, "logged in");
  const DevAccount* account = m_universe.account(name);
  if (account == nullptr) return reply(dev_reason::kNoSuchAccount, "no such account");
  // Any format fault becomes the single reason 530 here, whereas onAccountCreate passes on the
  // specific one.
  if (emailFormatReason(email) != 0) return reply(kEmailInvalid, "malformed address");
  // An account without an address cannot match: emailOf gives "" for it, and the format check has
  // already refused anything that short.
  if (lower(email) != lower(emailOf(account->name))) {
    return reply(kEmailMismatch, "not the account's address");
  }
  // Made before anything changes, so a failure here leaves the old password in force.
  std::string password = newPassword();
  if (password.empty()) return reply(kNotAuthorized, "no random bytes");
  const std::string accountName = account->name;
  m_universe.setPassword(accountName, password);
  deliver(DevMail{email, accountName, std::move(password)});
  reply(0, "");
}

void AccountRequests::onAccountCreate(ServerSession& session, const ProtocolMessage& message) {
  using namespace account_reason;
  const std::string name = role_message::cut(message.GetString(kTagName));
  const std::string email = role_message::cut(message.GetString(kTagEmail));
  const auto reply = [&](int32_t reason, const char* why) {
    if (reason != 0) m_server.log("universe: new account " + name + " refused: " + why);
    role_message::sendReason(session, MSG_RESULT_156, reason);
  };
  if (m_universe.loginOn(session.id()) != nullptr) return reply(kNotAuthorized, "logged in");
  if (!m_options.creationOpen) return reply(kCreationClosed, "creation closed");
  if (!usableName(name) || m_universe.account(name) != nullptr) {
    return reply(kNameTaken, "name taken or unusable");
  }
  if (const int32_t reason = emailFormatReason(email)) return reply(reason, "malformed address");
  // The format check has passed, so there is an '@' to find. The whole domain is compared with the
  // list entries as they stand: these must be in lower case, and an entry does not cover its
  // subdomains.
  const std::string domain = lower(email.substr(email.find('@') + 1));
  if (std::find(m_options.deniedDomains.begin(), m_options.deniedDomains.end(), domain) !=
      m_options.deniedDomains.end()) {
    return reply(kEmailDenied, "denied domain");
  }
  for (const auto& [account, address] : m_emails) {
    if (lower(address) == lower(email)) return reply(kEmailInUse, "address in use");
  }
  std::string password = newPassword();
  // Without a password no account is added, and the client gets the same reason as when addAccount
  // fails.
  const DevAccount* account = password.empty() ? nullptr : m_universe.addAccount(name, password);
  if (account == nullptr) return reply(kNameTaken, "not added");
  m_server.log("universe: new account " + account->name + " (citizen " +
               std::to_string(account->citizen) + ")");
  // From here on a password reset can match this address, and another new account with it is
  // refused.
  setEmail(account->name, email);
  deliver(DevMail{email, account->name, std::move(password)});
  reply(0, "");
}

// ===== installation =====

std::shared_ptr<AccountRequests> installAccountRequests(DevServer& server,
                                                        std::shared_ptr<LoginRoles> roles,
                                                        AccountRequestOptions options) {
  // AccountRequests holds plain references to the server and to roles->universe, so the returned
  // pointer alone does not keep them alive.
  auto requests = std::make_shared<AccountRequests>(server, roles->universe, std::move(options));
  RoleHandlers& universe = server.role(ConnectionKind::Universe);
  // Each handler keeps the roles and the requests alive with the tables.
  universe.on(MSG_PASSWORD_RESET, [requests, roles](ServerSession& s, const ProtocolMessage& m) {
    requests->onPasswordReset(s, m);
  });
  universe.on(MSG_ACCOUNT_CREATE, [requests, roles](ServerSession& s, const ProtocolMessage& m) {
    requests->onAccountCreate(s, m);
  });
  return requests;
}
