// Sections: entries, handlers, changes, queries.
#include "devserver/contacts.h"

#include <ctime>
#include <string>

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "devserver/telegrams.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_CONTACT_* tags.

constexpr int32_t kHideStateMask = 0x3;
// Each two-bit group is compared as a whole, so only the value 2 hides. Own options 0x9 show the
// state (bits 0-1 are 1) and hide the world (bits 2-3 are 2).
constexpr int32_t kHideState = 0x2;
constexpr int32_t kHideWorldMask = 0xC;
constexpr int32_t kHideWorld = 0x8;
// Compared with the whole options value of an answer, not with one of its groups.
constexpr int32_t kDeny = -1;

// The options a new entry starts with: the groups asked for, where each is
// on or off (1 or 2), others shown; never blocked, and waiting.
int32_t NewEntryOptions(int32_t asked) {
  // Six groups are read, bits 0 to 11, and a group of 0 or 3 becomes 1. Higher bits of the request
  // are ignored, so a client cannot ask for an entry that starts out confirmed. Asked 0x6 gives
  // 0x556 from the groups, and 0x6556 with the waiting and not-blocked bits.
  int32_t options = 0;
  for (int shift = 0; shift < 12; shift += 2) {
    const int32_t group = (asked >> shift) & 0x3;
    options |= (group == 1 || group == 2 ? group : 1) << shift;
  }
  return options | ContactBook::kWaiting | ContactBook::kNotBlocked;
}

}  // namespace

ContactBook::ContactBook(DevServer& server, LoginRoles& roles, TelegramService& telegrams)
    : m_server(server), m_roles(roles), m_telegrams(telegrams) {}

// ---- entries ----------------------------------------------------------------

int32_t ContactBook::citizenOn(ServerSession& session) const {
  // 0 stands both for a connection that is not logged in and for a login without a citizen; onAdd
  // tells the two apart to choose its reason.
  const DevLogin* login = m_roles.universe.loginOn(session.id());
  return login != nullptr ? login->citizen : 0;
}

// The checks run from the relation to the person: an unconfirmed entry, a block set by the other
// side, or a hidden state all look the same as being logged out, so the owner cannot tell which
// one applies.
int32_t ContactBook::stateSeenBy(int32_t owner, const DevContact& entry) const {
  if (!entry.confirmed || blocks(entry.citizen, owner)) return kOffline;
  if ((ownOptions(entry.citizen) & kHideStateMask) == kHideState) return kOffline;
  const std::vector<const DevLogin*> logins = social::loginsOf(m_roles.universe, entry.citizen);
  if (logins.empty()) return kOffline;
  // One login that is not away is enough for online. Away needs all of the citizen's logins to be
  // in m_away.
  for (const DevLogin* login : logins) {
    if (m_away.count(login->session) == 0) return kOnline;
  }
  return kAway;
}

ProtocolMessage ContactBook::entryMessage(int32_t owner, const DevContact& entry) const {
  const DevAccount* account = m_roles.universe.accountOf(entry.citizen);
  const int32_t state = stateSeenBy(owner, entry);
  // An offline state also empties the world, so hiding the state or blocking someone does not give
  // the citizen away through the world name.
  const bool worldShown =
      state != kOffline && (ownOptions(entry.citizen) & kHideWorldMask) != kHideWorld;
  auto seen = m_lastSeen.find(entry.citizen);
  ProtocolMessage m = social::message(MSG_CONTACT_QUERY);
  m.AddString(TAG_CONTACT_NAME, account != nullptr ? account->name : "");
  m.AddString(TAG_CONTACT_WORLD, worldShown ? social::worldOfCitizen(m_roles, entry.citizen) : "");
  m.AddInt(TAG_CONTACT_STATE, state);
  m.AddInt(TAG_CONTACT_NUMBER, entry.citizen);
  m.AddInt(TAG_CONTACT_OPTIONS, entry.options);
  // 0 means that no logout has been noted since this object was made, as the times are kept in
  // memory only.
  m.AddInt(TAG_CONTACT_LAST_SEEN,
           seen != m_lastSeen.end() ? static_cast<int32_t>(seen->second) : 0);
  return m;
}

// Built from the number alone, because the entry has already been erased when this is sent.
ProtocolMessage ContactBook::removedMessage(int32_t other) const {
  const DevAccount* account = m_roles.universe.accountOf(other);
  ProtocolMessage m = social::message(MSG_CONTACT_QUERY);
  m.AddString(TAG_CONTACT_NAME, account != nullptr ? account->name : "");
  m.AddString(TAG_CONTACT_WORLD, "");
  m.AddInt(TAG_CONTACT_STATE, kRemoved);
  m.AddInt(TAG_CONTACT_NUMBER, other);
  m.AddInt(TAG_CONTACT_OPTIONS, 0);
  m.AddInt(TAG_CONTACT_LAST_SEEN, 0);
  return m;
}

// Reads the entry afresh, so call it after the change has been stored. When owner does not list
// other, nothing is sent, which lets callers push to both sides without checking first.
void ContactBook::pushEntry(int32_t owner, int32_t other) {
  const std::optional<DevContact> entry = contact(owner, other);
  if (!entry) return;
  ProtocolMessage m = entryMessage(owner, *entry);
  social::sendToCitizen(m_server, m_roles.universe, owner, m);
}

void ContactBook::pushRemoved(int32_t owner, int32_t other) {
  ProtocolMessage m = removedMessage(other);
  social::sendToCitizen(m_server, m_roles.universe, owner, m);
}

// ---- handlers ---------------------------------------------------------------

void ContactBook::onAdd(ServerSession& session, const ProtocolMessage& message) {
  const int32_t owner = citizenOn(session);
  const DevAccount* other =
      social::accountNamed(m_roles.universe, message.GetString(TAG_CONTACT_NAME));
  int32_t reason = 0;
  if (owner == 0) {
    reason = m_roles.universe.loginOn(session.id()) == nullptr ? dev_reason::kNoSuchSession
                                                               : dev_reason::kNoSuchAccount;
  } else if (other == nullptr || other->citizen == owner) {
    // Citizens cannot list themselves. The size limit below applies only to a new entry, so asking
    // again for a listed contact still works when the list is full.
    reason = dev_reason::kNoSuchAccount;
  } else if (m_lists[owner].count(other->citizen) == 0 && m_lists[owner].size() >= kMaxContacts) {
    reason = social_reason::kStoreFull;
  }
  // The answer goes out on success too, with reason 0, and before the entry itself. Past the
  // return below, other is not null.
  social::sendReason(session, MSG_CONTACT_ADD, reason);
  if (reason != 0) return;

  // Asking again for a listed contact only shows the entry again.
  auto& list = m_lists[owner];
  if (list.count(other->citizen) == 0) {
    list[other->citizen] =
        DevContact{other->citizen, NewEntryOptions(message.GetInt(TAG_CONTACT_OPTIONS)), false};
    const DevAccount* asker = m_roles.universe.accountOf(owner);
    const std::string request = std::string("\x0A\x01", 2) + "(" + std::to_string(owner) + ")" +
                                (asker != nullptr ? asker->name : "");
    m_telegrams.deliver(owner, other->citizen, request);
  }
  pushEntry(owner, other->citizen);
}

void ContactBook::onConfirm(ServerSession& session, const ProtocolMessage& message) {
  const int32_t self = citizenOn(session);
  const int32_t asker = message.GetInt(TAG_CONTACT_NUMBER);
  if (self == 0) return;
  auto list = m_lists.find(asker);
  // The entry looked for is the asker's, with this citizen in it. Without a waiting entry there
  // the answer is ignored, so nobody can put themselves on another's list by confirming unasked.
  if (list == m_lists.end()) return;
  auto entry = list->second.find(self);
  if (entry == list->second.end() || entry->second.confirmed) return;

  if (message.GetInt(TAG_CONTACT_OPTIONS) == kDeny) {
    list->second.erase(entry);
    pushRemoved(asker, self);
    return;
  }
  entry->second.confirmed = true;
  // Only the waiting group changes: 0x6556 becomes 0x5556. The flag and the bits are set together,
  // as the code here decides by the flag while the client is sent the bits.
  entry->second.options = (entry->second.options & ~kWaitingMask) | kConfirmed;
  // Creates the entry for the asker when there is none. If this citizen had a waiting request of
  // its own to the asker, that is settled as well and gets the default options; an entry already
  // confirmed keeps its options.
  DevContact& back = m_lists[self][asker];
  back.citizen = asker;
  if (!back.confirmed) back.options = kDefaultOptions;
  back.confirmed = true;
  pushEntry(asker, self);
  pushEntry(self, asker);
}

void ContactBook::onChange(ServerSession& session, const ProtocolMessage& message) {
  const int32_t owner = citizenOn(session);
  if (owner == 0) return;
  const int32_t other = message.GetInt(TAG_CONTACT_NUMBER);
  const int32_t options = message.GetInt(TAG_CONTACT_OPTIONS);
  if (other == 0) {
    // Stored before the lists are told, because the messages are built from the new value and the
    // hide bits may alter the state or world shown.
    m_ownOptions[owner] = options;
    citizenChanged(owner);
    return;
  }
  auto list = m_lists.find(owner);
  if (list == m_lists.end()) return;
  auto entry = list->second.find(other);
  if (entry == list->second.end()) return;
  // Taken before the options are replaced. The other side's view depends on this block, so it is
  // sent a fresh entry only when the block was set or lifted.
  const bool wasBlocked = blocks(owner, other);
  // An unconfirmed entry stays waiting whatever the options say.
  entry->second.options = entry->second.confirmed ? options : (options & ~kWaitingMask) | kWaiting;
  pushEntry(owner, other);
  if (wasBlocked != blocks(owner, other)) pushEntry(other, owner);
}

void ContactBook::onDelete(ServerSession& session, const ProtocolMessage& message) {
  const int32_t owner = citizenOn(session);
  const int32_t other = message.GetInt(TAG_CONTACT_NUMBER);
  if (owner == 0) return;
  // Both entries are erased before either side is told, and a side hears of it only if it had the
  // entry. A number that neither side lists sends nothing.
  const bool mine = m_lists[owner].erase(other) > 0;
  const bool theirs = m_lists[other].erase(owner) > 0;
  if (mine) pushRemoved(owner, other);
  if (theirs) pushRemoved(other, owner);
}

void ContactBook::onQuery(ServerSession& session, const ProtocolMessage& message) {
  const int32_t owner = citizenOn(session);
  const int32_t after = message.GetInt(TAG_CONTACT_NUMBER);
  size_t sent = 0;
  bool more = false;
  if (owner != 0) {
    const auto& list = m_lists[owner];
    // upper_bound starts just past the given number, so a client asks for the next page with the
    // last number it received.
    for (auto it = list.upper_bound(after); it != list.end(); ++it) {
      // Tested before sending, so more is set only when a further entry exists. With a page of 20,
      // a list of 20 ends with more 0 and a list of 21 with more 1.
      if (sent == m_page) {
        more = true;
        break;
      }
      ProtocolMessage entry = entryMessage(owner, it->second);
      session.Send(entry);
      ++sent;
    }
  }
  // The closing entry is sent even when the connection has no citizen, so a request always gets an
  // end. Its own options are then 0.
  ProtocolMessage closing = social::message(MSG_CONTACT_QUERY);
  closing.AddString(TAG_CONTACT_NAME, "");
  closing.AddInt(TAG_CONTACT_STATE, 0);
  closing.AddInt(TAG_CONTACT_NUMBER, 0);
  closing.AddInt(TAG_CONTACT_OPTIONS, ownOptions(owner));
  closing.AddByte(TAG_CONTACT_MORE, more ? 1 : 0);
  session.Send(closing);
}

void ContactBook::onPresence(ServerSession& session, const ProtocolMessage& message) {
  const DevLogin* login = m_roles.universe.loginOn(session.id());
  if (login == nullptr) return;
  // insert and erase report whether the set really changed, so repeating the same state sends
  // nothing to the lists.
  const bool away = message.GetInt(TAG_PRESENCE_AWAY) != 0;
  const bool changed =
      away ? m_away.insert(login->session).second : m_away.erase(login->session) > 0;
  if (changed) citizenChanged(login->citizen);
}

// ---- changes ----------------------------------------------------------------

void ContactBook::citizenChanged(int32_t citizen) {
  if (citizen == 0) return;
  // The message is built anew for each owner, since the options and a block differ from one to the
  // next. Unconfirmed entries are skipped: they show offline whatever the citizen does.
  for (const auto& [owner, list] : m_lists) {
    auto entry = list.find(citizen);
    if (entry == list.end() || !entry->second.confirmed) continue;
    ProtocolMessage m = entryMessage(owner, entry->second);
    social::sendToCitizen(m_server, m_roles.universe, owner, m);
  }
}

void ContactBook::loggedOut(const DevLogin& login) {
  // Erased even for a login without a citizen, so no away mark is left behind for a later login
  // with the same session number.
  m_away.erase(login.session);
  if (login.citizen == 0) return;
  // Set before the lists are told, so the entries they get carry this logout's time. The state in
  // them is judged by the logins the universe role lists at that moment.
  m_lastSeen[login.citizen] = static_cast<uint32_t>(std::time(nullptr));
  citizenChanged(login.citizen);
}

// ---- queries ----------------------------------------------------------------

std::optional<DevContact> ContactBook::contact(int32_t owner, int32_t other) const {
  // Uses find rather than the index operator, so a query never adds an empty list. The caller gets
  // a copy, which later changes do not reach.
  auto list = m_lists.find(owner);
  if (list == m_lists.end()) return std::nullopt;
  auto entry = list->second.find(other);
  if (entry == list->second.end()) return std::nullopt;
  return entry->second;
}

int32_t ContactBook::ownOptions(int32_t citizen) const {
  auto it = m_ownOptions.find(citizen);
  return it == m_ownOptions.end() ? 0 : it->second;
}

bool ContactBook::blocks(int32_t owner, int32_t other) const {
  const std::optional<DevContact> entry = contact(owner, other);
  // No entry means no block, so deleting a contact also ends a block on it.
  return entry && (entry->options & kBlockMask) == kBlocked;
}
