// The account requests of the client's login window on the development
// server: a new password (MSG_PASSWORD_RESET, answered by MSG_RESULT_122)
// and a new account (MSG_ACCOUNT_CREATE, answered by MSG_RESULT_156), both
// on a universe connection that is secured but not logged in.
//
// The server cannot send mail; what it would send (the new password, to the
// account's address) is kept in mails() and, when a mailbox directory is
// set, written there as one file per message (mode 0600; a development
// stand-in for a mail server). Accounts given with --user have the address
// NAME@dev.invalid, NAME in lower case.
//
// Reasons, in the order the checks run:
//   new password: 32 the connection is logged in; 3 no such account;
//                 530 the address is malformed; 41 it is not the account's
//   new account:  32 the connection is logged in; 53 creation is closed;
//                 107 the name is taken or unusable; 105 / 106 the address
//                 is longer than 254 / shorter than 6 characters; 100 no
//                 '@'; 104 more than one; 101 nothing before it; 103 a blank,
//                 control or special character; 102 a domain without a dot
//                 or with an empty label; 528 a denied domain; 527 the
//                 address belongs to another account
//
// Threads: the server's loop thread only (tests read mails() through
// DevServer::call). Passwords are never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;

namespace account_reason {
inline constexpr int32_t kNotAuthorized = 32;
inline constexpr int32_t kEmailMismatch = 41;
inline constexpr int32_t kCreationClosed = 53;
inline constexpr int32_t kEmailNoAt = 100;
inline constexpr int32_t kEmailNoLocalPart = 101;
inline constexpr int32_t kEmailBadDomain = 102;
inline constexpr int32_t kEmailBadCharacter = 103;
inline constexpr int32_t kEmailTwoAts = 104;
inline constexpr int32_t kEmailTooLong = 105;
inline constexpr int32_t kEmailTooShort = 106;
inline constexpr int32_t kNameTaken = 107;
inline constexpr int32_t kEmailInUse = 527;
inline constexpr int32_t kEmailDenied = 528;
inline constexpr int32_t kEmailInvalid = 530;
}  // namespace account_reason

struct AccountRequestOptions {
  bool creationOpen = true;
  std::vector<std::string> deniedDomains = {"blocked.invalid"};
  std::string mailboxDir;  // "" keeps mail in memory only
};

struct DevMail {
  std::string to;
  std::string name;
  std::string password;  // secret: never logged
};

class AccountRequests {
 public:
  AccountRequests(DevServer& server, UniverseRole& universe, AccountRequestOptions options);

  void onPasswordReset(ServerSession& session, const ProtocolMessage& message);
  void onAccountCreate(ServerSession& session, const ProtocolMessage& message);

  const std::vector<DevMail>& mails() const { return m_mails; }
  // The address of an account ("" for none).
  std::string emailOf(std::string_view name) const;
  void setEmail(std::string_view name, std::string email);
  void setCreationOpen(bool open) { m_options.creationOpen = open; }

  // 0 or the reason a new account's address is refused with (format only).
  static int32_t emailFormatReason(std::string_view email);

 private:
  void deliver(DevMail mail);

  DevServer& m_server;
  UniverseRole& m_universe;
  AccountRequestOptions m_options;
  std::vector<std::pair<std::string, std::string>> m_emails;  // account name, address
  std::vector<DevMail> m_mails;
};

// Adds the two handlers to the universe role (after installLoginRoles,
// before DevServer::start).
std::shared_ptr<AccountRequests> installAccountRequests(DevServer& server,
                                                        std::shared_ptr<LoginRoles> roles,
                                                        AccountRequestOptions options = {});
