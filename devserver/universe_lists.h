// The world list and the user list of the development server's universe
// role.
//
// MSG_WORLD_LIST (int 196 = iterator: the index of the first world to
// list) answers with one MSG_WORLD_LIST per world of the page (194 name,
// 195 rating and 197 status as bytes, 198 users in it, 229 bots) and closes
// with MSG_WORLD_LIST_RESULT (121 reason, 196 next iterator, 193 more byte);
// after the last page the iterator is 0 again, so the next listing starts
// over. Status and rating are kept per world: status 1 (open) and rating 0
// unless set.
//
// MSG_USER_LIST (int 184 = iterator: the session after which to list) works
// the same way over the logged-in users, in session order: 182 name, 186
// world, 178 e-mail, 185 state byte (1), 177 citizen, 183 privilege, 176
// address, 180 session; closed by MSG_USER_LIST_RESULT (121, 184, 181).
// The client has no request of its own for it; a test or tool may send one.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;

class UniverseLists {
 public:
  static constexpr size_t kDefaultPage = 20;
  static constexpr int32_t kOpen = 1;
  static constexpr int32_t kOnline = 1;

  explicit UniverseLists(LoginRoles& roles);

  void onWorldList(ServerSession& session, const ProtocolMessage& message);
  void onUserList(ServerSession& session, const ProtocolMessage& message);

  // Status and rating of a world (one byte each on the wire).
  void setWorldStatus(std::string_view world, uint8_t status);
  void setWorldRating(std::string_view world, uint8_t rating);
  void setPage(size_t entries) { m_page = entries == 0 ? 1 : entries; }

 private:
  struct WorldListing {
    uint8_t status = kOpen;
    uint8_t rating = 0;
  };
  WorldListing& listing(std::string_view world);

  LoginRoles& m_roles;
  std::map<std::string, WorldListing> m_listings;  // by canonical world name
  size_t m_page = kDefaultPage;
};
