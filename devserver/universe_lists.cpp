/*
 * Answers requests for the world list and the user list one page at a time. Each answer is a run
 * of entry messages followed by a result with the reason, a more flag and an iterator that the
 * client sends back for the next page. No state is kept between pages, so the iterator alone says
 * where to go on. Status and rating are held here, while worlds, members and logins are read from
 * the login roles.
 */
#include "devserver/universe_lists.h"

#include <algorithm>
#include <vector>

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_WORLD_LIST and MSG_WORLD_LIST_RESULT tags.

// MSG_USER_LIST and MSG_USER_LIST_RESULT tags.

}  // namespace

UniverseLists::UniverseLists(LoginRoles& roles) : m_roles(roles) {}

// Files a known world under the name the world role has for it, so the setters and onWorldList
// meet at the same entry. An unknown name gets an entry as well, under the spelling given.
UniverseLists::WorldListing& UniverseLists::listing(std::string_view world) {
  const DevWorld* known = m_roles.world.world(world);
  return m_listings[known != nullptr ? known->name : std::string(world)];
}

void UniverseLists::setWorldStatus(std::string_view world, uint8_t status) {
  listing(world).status = status;
}

void UniverseLists::setWorldRating(std::string_view world, uint8_t rating) {
  listing(world).rating = rating;
}

void UniverseLists::onWorldList(ServerSession& session, const ProtocolMessage& message) {
  const bool loggedIn = m_roles.universe.loginOn(session.id()) != nullptr;
  const std::vector<DevWorld>& worlds = m_roles.world.worlds();
  // An iterator this server did not give out starts the list over.
  const int32_t asked = message.GetInt(TAG_WORLDLIST_ITERATOR);
  // The iterator is an index into the worlds. With five worlds and a page of 2, the answers give
  // 2, then 4, then 0 with no more to come; asking for 5 or -1 begins at 0 again.
  size_t index =
      asked > 0 && static_cast<size_t>(asked) < worlds.size() ? static_cast<size_t>(asked) : 0;
  // Without a login the range is empty, so only the result with its reason goes out.
  const size_t end = loggedIn ? std::min(worlds.size(), index + m_page) : index;
  for (size_t i = index; i < end; ++i) {
    const DevWorld& world = worlds[i];
    const WorldListing& shown = listing(world.name);
    ProtocolMessage entry = social::message(MSG_WORLD_LIST);
    entry.AddString(TAG_WORLDLIST_NAME, world.name);
    entry.AddByte(TAG_WORLDLIST_RATING, shown.rating);
    entry.AddByte(TAG_WORLDLIST_STATUS, shown.status);
    entry.AddInt(TAG_WORLDLIST_USERS,
                 static_cast<int32_t>(m_roles.world.members(world.name).size()));
    entry.AddInt(TAG_WORLDLIST_BOTS, 0);
    session.Send(entry);
  }
  const bool more = loggedIn && end < worlds.size();
  ProtocolMessage result =
      social::withReason(MSG_WORLD_LIST_RESULT, loggedIn ? 0 : dev_reason::kNoSuchSession);
  result.AddInt(TAG_WORLDLIST_ITERATOR, more ? static_cast<int32_t>(end) : 0);
  result.AddByte(TAG_WORLDLIST_MORE, more ? 1 : 0);
  session.Send(result);
}

void UniverseLists::onUserList(ServerSession& session, const ProtocolMessage& message) {
  const bool loggedIn = m_roles.universe.loginOn(session.id()) != nullptr;
  const int32_t after = message.GetInt(TAG_USERLIST_ITERATOR);
  std::vector<const DevLogin*> users;
  if (loggedIn) {
    for (const DevLogin* login : m_roles.universe.logins()) {
      // Here the iterator is the last session number sent, not an index, so logouts between two
      // pages don't shift the rest.
      if (login->session > after) users.push_back(login);
    }
  }
  // The iterator relies on this order: unsorted, a page could end on a high session and the lower
  // ones would be skipped. For sessions 3, 5 and 9 and a page of 2, the first answer gives 5 and
  // the second, holding only 9, gives 0.
  std::sort(users.begin(), users.end(),
            [](const DevLogin* a, const DevLogin* b) { return a->session < b->session; });
  const size_t count = std::min(users.size(), m_page);
  for (size_t i = 0; i < count; ++i) {
    const DevLogin& user = *users[i];
    // Looked up by session, so a citizen logged in twice is listed twice, each time with that
    // login's own world.
    const DevWorldMember* member = social::memberOfSession(m_roles.world, user.session);
    ProtocolMessage entry = social::message(MSG_USER_LIST);
    entry.AddString(TAG_USERLIST_NAME, user.name);
    entry.AddString(TAG_USERLIST_WORLD, member != nullptr ? member->world : "");
    entry.AddString(TAG_USERLIST_EMAIL, "");
    entry.AddByte(TAG_USERLIST_STATE, kOnline);
    entry.AddInt(TAG_USERLIST_CITIZEN, user.citizen);
    entry.AddInt(TAG_USERLIST_PRIVILEGE, user.privilege);
    entry.AddInt(TAG_USERLIST_ADDRESS, 0);
    entry.AddInt(TAG_USERLIST_ID, user.session);
    session.Send(entry);
  }
  const bool more = count < users.size();
  ProtocolMessage result =
      social::withReason(MSG_USER_LIST_RESULT, loggedIn ? 0 : dev_reason::kNoSuchSession);
  result.AddInt(TAG_USERLIST_ITERATOR, more ? users[count - 1]->session : 0);
  result.AddByte(TAG_USERLIST_MORE, more ? 1 : 0);
  session.Send(result);
}
