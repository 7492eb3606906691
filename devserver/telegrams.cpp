// Sections: store, handlers.
#include "devserver/telegrams.h"

#include <algorithm>
#include <ctime>

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_TELEGRAM_SEND, MSG_TELEGRAM, MSG_TELEGRAM_STATUS and journal tags.

}  // namespace

TelegramService::TelegramService(DevServer& server, UniverseRole& universe)
    : m_server(server), m_universe(universe) {}

// ---- store ------------------------------------------------------------------

size_t TelegramService::waiting(int32_t citizen) const {
  // Counted afresh by walking the whole store, so there is no separate counter to keep in step
  // when telegrams are delivered or trimmed.
  return static_cast<size_t>(
      std::count_if(m_telegrams.begin(), m_telegrams.end(),
                    [&](const DevTelegram& t) { return t.to == citizen && !t.delivered; }));
}

std::vector<DevTelegram> TelegramService::journalOf(int32_t citizen) const {
  std::vector<DevTelegram> out;
  for (const DevTelegram& t : m_telegrams) {
    if (t.from == citizen || t.to == citizen) out.push_back(t);
  }
  // The store is in order of arrival, which differs from time order if the clock is set back.
  // Paging in onJournal needs ascending times; the stable sort keeps telegrams of the same second
  // in arrival order.
  std::stable_sort(out.begin(), out.end(),
                   [](const DevTelegram& a, const DevTelegram& b) { return a.sent < b.sent; });
  return out;
}

void TelegramService::trim() {
  // With 20001 stored, the first delivered one from the front goes, even if older ones still wait
  // ahead of it. Erasing invalidates iterators and references into the deque, so none may be held
  // across a call.
  while (m_telegrams.size() > kMaxStored) {
    auto oldest = std::find_if(m_telegrams.begin(), m_telegrams.end(),
                               [](const DevTelegram& t) { return t.delivered; });
    // Waiting ones go only when nothing delivered is left to drop.
    m_telegrams.erase(oldest != m_telegrams.end() ? oldest : m_telegrams.begin());
  }
}

void TelegramService::notify(int32_t citizen) {
  ProtocolMessage notice = social::message(MSG_TELEGRAM_NOTIFY);
  social::sendToCitizen(m_server, m_universe, citizen, notice);
}

// Checks run from accounts to block to space, and nothing is stored until all have passed. A
// refusal therefore uses up no id, leaves *sent untouched and notifies nobody.
int32_t TelegramService::deliver(int32_t from, int32_t to, const std::string& text,
                                 uint32_t* sent) {
  const DevAccount* sender = m_universe.accountOf(from);
  const DevAccount* recipient = m_universe.accountOf(to);
  if (sender == nullptr || recipient == nullptr) return dev_reason::kNoSuchAccount;
  // Told apart from an unknown name by nothing, so a block stays private.
  if (m_refuses && m_refuses(to, from)) return dev_reason::kNoSuchAccount;
  // Tested before adding: with 999 waiting one more is accepted, with 1000 it is refused.
  if (waiting(to) >= kMaxWaiting) return social_reason::kStoreFull;
  DevTelegram telegram;
  telegram.id = m_nextId++;
  telegram.from = from;
  // Names are copied beside the numbers, so the telegram and its journal entry show them as they
  // were at sending.
  telegram.fromName = sender->name;
  telegram.to = to;
  telegram.toName = recipient->name;
  telegram.text = social::cut(text, kMaxText);
  telegram.sent = m_now ? m_now() : static_cast<uint32_t>(std::time(nullptr));
  // Read before the move below, which leaves telegram's contents unspecified.
  if (sent != nullptr) *sent = telegram.sent;
  m_telegrams.push_back(std::move(telegram));
  trim();
  notify(to);
  return 0;
}

// ---- handlers ---------------------------------------------------------------

void TelegramService::onSend(ServerSession& session, const ProtocolMessage& message) {
  const DevLogin* login = m_universe.loginOn(session.id());
  int32_t reason = 0;
  const DevAccount* recipient = nullptr;
  uint32_t sent = 0;
  if (login == nullptr) {
    reason = dev_reason::kNoSuchSession;
  } else if (login->citizen == 0) {
    reason = dev_reason::kNoSuchAccount;  // tourists keep no telegrams
  } else {
    recipient = social::accountNamed(m_universe, message.GetString(TAG_TELEGRAM_TO));
    reason = recipient == nullptr
                 ? dev_reason::kNoSuchAccount
                 : deliver(login->citizen, recipient->citizen,
                           std::string(message.GetString(TAG_TELEGRAM_TEXT)), &sent);
  }
  ProtocolMessage reply = social::withReason(MSG_TELEGRAM_SEND, reason);
  // Reason 0 comes only from deliver, so login and recipient are both non-null here.
  if (reason == 0) {
    reply.AddInt(TAG_TELEGRAM_SENT, static_cast<int32_t>(sent));
    reply.AddInt(TAG_TELEGRAM_FROM_NUMBER, login->citizen);
    reply.AddInt(TAG_TELEGRAM_TO_NUMBER, recipient->citizen);
  }
  session.Send(reply);
}

void TelegramService::onGet(ServerSession& session, const ProtocolMessage& /*message*/) {
  const DevLogin* login = m_universe.loginOn(session.id());
  const int32_t citizen = login != nullptr ? login->citizen : 0;
  // The first match from the front is the one stored earliest. Citizen 0 matches nothing, so
  // tourists and connections without a login get the empty telegram too.
  auto next = std::find_if(m_telegrams.begin(), m_telegrams.end(), [&](const DevTelegram& t) {
    return citizen != 0 && t.to == citizen && !t.delivered;
  });
  ProtocolMessage telegram = social::message(MSG_TELEGRAM);
  if (next == m_telegrams.end()) {
    // Nothing waits: an empty telegram, which the client reads as none.
    session.Send(telegram);
    return;
  }
  // Marked before waiting() is asked below, so the more byte speaks only of the others: with two
  // waiting the first answer carries it, the second does not.
  next->delivered = true;
  const DevTelegram got = *next;
  telegram.AddString(TAG_TELEGRAM_FROM, got.fromName);
  telegram.AddString(TAG_TELEGRAM_TEXT, got.text);
  telegram.AddInt(TAG_TELEGRAM_SENT, static_cast<int32_t>(got.sent));
  if (waiting(citizen) > 0) telegram.AddByte(TAG_TELEGRAM_MORE, 1);
  telegram.AddInt(TAG_TELEGRAM_STATUS, kStatusReceived);
  telegram.AddInt(TAG_TELEGRAM_FROM_NUMBER, got.from);
  telegram.AddInt(TAG_TELEGRAM_TO_NUMBER, got.to);
  session.Send(telegram);

  // The sender can match this to its telegram by the send time. It goes to every connection of the
  // sender and is not kept for one that is logged out.
  ProtocolMessage status = social::withReason(MSG_TELEGRAM_STATUS, 0);
  status.AddInt(TAG_TELEGRAM_SENT, static_cast<int32_t>(got.sent));
  status.AddInt(TAG_TELEGRAM_FROM_NUMBER, got.from);
  status.AddInt(TAG_TELEGRAM_STATUS, kStatusReceived);
  social::sendToCitizen(m_server, m_universe, got.from, status);
}

// Sends one page of items, then the range that is left. With a page of 2, an end of 20 and items
// at seconds 10, 11, 11 and 12, the page grows to three so that second 11 isn't split, and the
// answer names 12 to 20. With an end of 12 the fourth item would come at once and the answer would
// be 0 and 0.
void TelegramService::onJournal(ServerSession& session, const ProtocolMessage& message) {
  const DevLogin* login = m_universe.loginOn(session.id());
  // The cast lets a client's -1 read as 4294967295, so an end of -1 leaves the range open.
  const uint32_t first = static_cast<uint32_t>(message.GetInt(TAG_TELEGRAM_JOURNAL_START));
  const uint32_t last = static_cast<uint32_t>(message.GetInt(TAG_TELEGRAM_JOURNAL_END));
  std::vector<DevTelegram> items;
  // No login, a tourist or a reversed range leaves the list empty; the closing range message is
  // still sent.
  if (login != nullptr && login->citizen != 0 && first <= last) {
    for (const DevTelegram& t : journalOf(login->citizen)) {
      if (t.sent >= first && t.sent <= last) items.push_back(t);
    }
  }
  // One page, widened to the end of its last second so that the range still
  // to read starts at a later second than everything already sent.
  size_t count = std::min(items.size(), m_journalPage);
  while (count > 0 && count < items.size() && items[count].sent == items[count - 1].sent) ++count;
  // A rest that lies wholly in the last second could not be asked for (the
  // client asks only while start < end): it comes now.
  if (count < items.size() && items[count].sent >= last) count = items.size();
  for (size_t i = 0; i < count; ++i) {
    const DevTelegram& t = items[i];
    // The login is non-null here, since items exist only for one. A telegram to oneself counts as
    // sent and appears once.
    const bool sentByCaller = t.from == login->citizen;
    ProtocolMessage item = social::message(MSG_TELEGRAM_JOURNAL_ITEM);
    item.AddString(TAG_TELEGRAM_FROM, sentByCaller ? t.toName : t.fromName);
    item.AddString(TAG_TELEGRAM_TEXT, t.text);
    item.AddInt(TAG_TELEGRAM_SENT, static_cast<int32_t>(t.sent));
    item.AddInt(TAG_TELEGRAM_STATUS, sentByCaller ? kStatusSent : kStatusReceived);
    item.AddInt(TAG_TELEGRAM_FROM_NUMBER, t.from);
    item.AddInt(TAG_TELEGRAM_TO_NUMBER, t.to);
    session.Send(item);
  }
  ProtocolMessage range =
      social::withReason(MSG_TELEGRAM_JOURNAL, login != nullptr ? 0 : dev_reason::kNoSuchSession);
  const bool more = count < items.size();
  // The next request begins at the first unsent item, not one second after the last sent, so empty
  // stretches are skipped.
  range.AddInt(TAG_TELEGRAM_JOURNAL_START, more ? static_cast<int32_t>(items[count].sent) : 0);
  range.AddInt(TAG_TELEGRAM_JOURNAL_END, more ? static_cast<int32_t>(last) : 0);
  session.Send(range);
}

void TelegramService::afterLogin(ServerSession& session, const DevLogin& login) {
  // Only the connection that just logged in is told, unlike notify, which reaches all of the
  // citizen's connections.
  if (login.citizen == 0 || waiting(login.citizen) == 0) return;
  ProtocolMessage notice = social::message(MSG_TELEGRAM_NOTIFY);
  session.Send(notice);
}
