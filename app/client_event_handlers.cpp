// Sections:
//   helpers
//   callbacks        create, login, world list, enter, telegram send
//   universe and world events
//   chat and console
//   contacts
//   telegrams        notify, fetch, journal
//   installation
#include "app/client_event_handlers.h"

#include <atomic>
#include <cassert>
#include <cctype>
#include <charconv>

#include "app/contact_operations.h"
#include "app/desktop_notifications.h"
#include "app/session_clock.h"
#include "app/session_context.h"
#include "app/session_timing.h"
#include "app/utf8_text.h"
#include "client/client_instance.h"
#include "client/telegrams.h"

// ---- helpers ----------------------------------------------------------------

namespace {

// A chat line is formatted into 4096 bytes with its terminator.
constexpr size_t kMaxChatLine = 4095;
// Counted in bytes, and used both for the scan of the first word and for the whole name.
constexpr size_t kMaxRequestName = 80;
constexpr int32_t kRoomNoticeChannel = 0x1000000;
constexpr int32_t kWhisperType = 2;
using session_timing::kJournalRefreshSeconds;
using session_timing::kNoVoipcastDeadlineMs;
using session_timing::kStepDeadlineMs;
using session_timing::kWorldListIntervalMs;

SessionContext& session() {
  return sessionContext();
}

void assertHandlerContext() {
  assert(SessionOperationLock::heldByThisThread());
}

// A point on the session's millisecond clock; do not compare it with wallNow, which counts
// wall-clock seconds.
int64_t deadlineIn(int64_t ms) {
  return sessionNowMs() + ms;
}

// Wall-clock seconds, the scale of telegram send times and of the journal fields.
int64_t wallNow() {
  return sessionClock().wallSeconds();
}

std::string text(int32_t attribute) {
  return qv_get_string(attribute);
}

// Bool attributes read as set when they are 1, and also when there is no
// library or no instance (444 or 445): the paging handlers then ask for the
// next page, which fails the same way and ends the paging.
bool setOrNoInstance(int32_t attribute) {
  return qv_get_bool(attribute) != 0;
}

// A telegram's text. The library cuts it to its byte limit, so a character
// that the cut broke off is dropped rather than shown as garbage.
std::string telegramText() {
  std::string body = text(QV_TELEGRAM_TEXT);
  if (body.size() >= telegrams::kTextCap) body.resize(utf8WithoutBrokenEnd(body).size());
  return body;
}

// A send time, as the unsigned 32-bit number of seconds it is.
int64_t sendTime(int32_t attribute) {
  // The step through uint32_t stops sign extension: 2147483648 comes from the getter as
  // -2147483648 and leaves here as 2147483648 again.
  return static_cast<int64_t>(static_cast<uint32_t>(qv_get_int(attribute)));
}

void clearJournalState(SessionContext& s) {
  s.journalComplete = false;
  s.journalRefreshAt = 0;
  s.journalFrom = 0;
}

// Cursor 0 makes the next contact query start from the first contact, to match the emptied table.
void clearContactsAndHistory(SessionContext& s) {
  s.contactCursor = 0;
  s.withTables([](SessionTables& t) {
    t.clearContacts();
    t.history.clear();
  });
}

void markJournalRead(SessionContext& s) {
  // When no journal item set a time, reading counts as done up to a minute ago: at 1000000 this
  // stores 999940. A time taken from an item is kept.
  if (s.journalFrom == 0) s.journalFrom = static_cast<int32_t>(wallNow() - 60);
  s.journalComplete = true;
  s.journalRefreshAt = wallNow() + kJournalRefreshSeconds;
}

}  // namespace

int32_t roomConferenceMode() {
  // The conditional covers the whole && expression: mode 3 needs a global conference and chat not
  // disabled, and either one failing gives 1.
  const bool global = qv_get_int(QV_WORLD_VOIP_CONFERENCE_GLOBAL) != 0;
  return global && qv_get_int(QV_WORLD_DISABLE_CHAT) == 0 ? 3 : 1;
}

// ---- callbacks --------------------------------------------------------------

void onCreateResult(int32_t reason) {
  assertHandlerContext();
  SessionContext& s = session();
  s.loginOutstanding = false;
  if (reason != 0) {
    // A failed create leaves no instance to use, so the pointer must not survive it.
    s.clientInstance = nullptr;
    setSessionState(SessionState::ConnectFailed);
  } else {
    // Marks the next universe attributes as the first of this instance; onUniverseAttributes uses
    // the mark up to move to Connected.
    s.justCreated = true;
    s.loginArmed = s.formMode.load() == LoginFormMode::Login;
    setSessionState(SessionState::Connecting);
  }
  // Either result settles the step, so its deadline is dropped, and tables filled for an earlier
  // instance are emptied.
  s.deadline = 0;
  clearContactsAndHistory(s);
  clearJournalState(s);
}

void onLoginResult(int32_t reason) {
  assertHandlerContext();
  SessionContext& s = session();
  s.loginResult = reason;
  // Without this, universe attributes arriving after the login would set the state back to
  // Connected.
  s.justCreated = false;
  s.loginOutstanding = false;
  clearContactsAndHistory(s);
  clearJournalState(s);
  if (reason != 0) {
    setSessionState(SessionState::LoginFailed);
    // Only the own name is forgotten; loginName keeps its value after a failed login.
    s.withShared([](SessionShared& shared) { shared.ownName.reset(); });
  } else {
    // An enter failure from an earlier session is wiped before a new enter is requested.
    s.enterResult = 0;
    s.enterRequested = true;
    setSessionState(SessionState::LoggedIn);
    const std::string citizen = text(QV_CITIZEN_NAME);
    s.withShared([&](SessionShared& shared) {
      // A leading asterisk stays in ownName but not in loginName: "*Ann" gives "Ann" for the login
      // and "*Ann" as own name.
      shared.loginName = !citizen.empty() && citizen[0] == '*' ? citizen.substr(1) : citizen;
      shared.ownName = citizen;
    });
    qv_world_list();
    s.worldListAt = deadlineIn(kWorldListIntervalMs);
  }
  s.deadline = 0;
}

void onWorldListResult(int32_t) {
  assertHandlerContext();
  // Pages chain from here: each result with more to come asks for the next. The refresh time moves
  // with each page, so the interval counts from the last one.
  if (setOrNoInstance(QV_WORLDLIST_MORE)) qv_world_list();
  session().worldListAt = deadlineIn(kWorldListIntervalMs);
}

void onEnterResult(int32_t reason) {
  assertHandlerContext();
  SessionContext& s = session();
  s.enterResult = reason;
  if (reason != 0) {
    setSessionState(SessionState::EnterFailed);
    // The failed room is given up, so a later enter goes to the default room instead of repeating
    // the failure.
    s.setCurrentRoom(kDefaultRoom);
    return;
  }
  s.entered = true;
  setSessionState(SessionState::EnterSucceeded);
  // Entering is only half the step: the deadline now covers the wait for the world attributes,
  // where onWorldAttributes renews it.
  s.deadline = deadlineIn(kStepDeadlineMs);
}

void onTelegramSendResult(int32_t reason) {
  assertHandlerContext();
  // A successful send without a time from the server is filed under the current time, so the entry
  // does not sort or show as time 0.
  int64_t sent = reason == 0 ? sendTime(QV_TELEGRAM_SENT) : 0;
  const int64_t now = wallNow();
  if (sent == 0) sent = now;
  session().withTables([&](SessionTables& t) {
    // A reference into the table, not a copy, so pendingTelegram may be reset only after the last
    // use of pending. The callback brings just a reason; peer and text come from here.
    const PendingTelegram& pending = t.pendingTelegram;
    if (reason != 0) {
      t.appendChatLine(pending.peer.empty() ? std::string("\rCannot send private message")
                                            : "\rCannot send private message to " + pending.peer);
    } else {
      HistoryEntry entry;
      entry.peer = pending.peer;
      entry.text = pending.text;
      entry.time = sent;
      entry.status = kHistorySent;
      t.addHistory(std::move(entry), SessionTables::isSentRepeat, kHistorySent);
    }
    t.pendingTelegram = PendingTelegram{"", "", now, 0};
  });
}

// ---- universe and world events ----------------------------------------------

void onUniverseAttributes() {
  assertHandlerContext();
  SessionContext& s = session();
  // Only the first attributes after a create change the state. Later updates merely extend the
  // deadline.
  if (s.justCreated) {
    const SessionState state = s.state.load();
    // The state is read before setSessionState replaces it. The form mode is read again because
    // the user may have switched it since onCreateResult.
    s.loginArmed = (state == SessionState::Idle || state == SessionState::Connecting) &&
                   s.formMode.load() == LoginFormMode::Login;
    s.justCreated = false;
    setSessionState(SessionState::Connected);
  }
  s.deadline = deadlineIn(kStepDeadlineMs);
}

void onUniverseDisconnect() {
  assertHandlerContext();
  SessionContext& s = session();
  s.clientInstance = nullptr;
  s.loginOutstanding = false;
  setSessionState(SessionState::Reconnecting);
  s.reconnectRequested = true;
  s.contactCursor = 0;
  // The telegram history stays for now; the create result of the reconnect clears it.
  s.withTables([](SessionTables& t) { t.clearContacts(); });
}

void onWorldListEntry() {
  assertHandlerContext();
  const std::string name = text(QV_WORLDLIST_NAME);
  const int32_t status = qv_get_int(QV_WORLDLIST_STATUS);
  const int32_t rating = qv_get_int(QV_WORLDLIST_RATING);
  session().withTables([&](SessionTables& t) {
    // Keyed by name, so a repeated entry for a world overwrites its old status and rating.
    t.worldStatus[name] = status;
    t.worldRating[name] = rating;
  });
}

void onWorldAttributes() {
  assertHandlerContext();
  SessionContext& s = session();
  // With voice already up this is a change to the current room, so the mode is sent again and the
  // voice-cast server is not reset first.
  if (s.state.load() == SessionState::VoiceReady) {
    qv_conference_mode_send(roomConferenceMode());
  } else {
    // A new room: its voice-cast connection starts afresh.
    qv_voipcast_server_set("", 0);
  }

  const std::string host = text(QV_WORLD_VOIPCAST_HOST);
  const int32_t port = qv_get_int(QV_WORLD_VOIPCAST_PORT);
  // The port must fit 1 to 65535 and the host must be named; otherwise the room counts as having
  // no voice.
  if (!host.empty() && port >= 1 && port <= 65535) {
    qv_voipcast_server_set(host.c_str(), port);
    s.deadline = deadlineIn(kStepDeadlineMs);
    return;
  }

  // No voice in this room: back to the default room.
  int32_t success = 0;
  // Replaces the result only while it is still 0, so a success becomes -1 but an earlier failure
  // reason such as 5 is kept for display.
  s.enterResult.compare_exchange_strong(success, -1);
  qv_voipcast_server_set("", 0);
  qv_leave();
  setSessionState(SessionState::EnterFailed);
  s.setCurrentRoom(kDefaultRoom);
  s.deadline = deadlineIn(kNoVoipcastDeadlineMs);
}

void onWorldDisconnect() {
  assertHandlerContext();
  // The current room is left as it is, unlike after a failed enter, so the request leads back to
  // the same room.
  session().enterRequested = true;
  setSessionState(SessionState::Reentering);
}

void ignoreEvent0() {}
void ignoreEvent2() {}

// ---- chat and console -------------------------------------------------------

void onChat() {
  assertHandlerContext();
  const int32_t type = qv_get_int(QV_CHAT_TYPE);
  if (type == -1) return;
  std::string line;
  if (qv_get_int(QV_CHAT_CHANNEL) == kRoomNoticeChannel) {
    line = "\t" + text(QV_CHAT_MESSAGE);
  } else {
    // Sender and message are split by a tab: a whisper "hi" from Ann becomes "whisper from Ann:",
    // a tab, then "hi". A room notice begins with the tab and has no sender.
    line = (type == kWhisperType ? "whisper from " : "") + text(QV_AVATAR_NAME) + ":\t" +
           text(QV_CHAT_MESSAGE);
  }
  cutUtf8(line, kMaxChatLine);
  session().appendChatLine(std::move(line));
}

void onConsoleMessage() {
  assertHandlerContext();
  session().appendChatLine(text(QV_CONSOLE_MESSAGE));
}

// ---- contacts ---------------------------------------------------------------

void onContactState() {
  assertHandlerContext();
  SessionContext& s = session();
  const int32_t number = qv_get_int(QV_CONTACT_NUMBER);
  if (number != 0) {
    // The last number received is where the next page continues once the record with number 0
    // arrives.
    s.contactCursor = number;
    ContactEntry record;
    record.name = text(QV_CONTACT_NAME);
    record.number = number;
    record.state = qv_get_int(QV_CONTACT_STATE);
    record.room = text(QV_CONTACT_WORLD);
    record.options = qv_get_int(QV_CONTACT_OPTIONS);
    record.lastSeen = qv_get_int(QV_CONTACT_LAST_SEEN);
    s.withTables([&](SessionTables& t) { t.applyContactRecord(record); });
    return;
  }

  // Number 0: the own options and the end of a page.
  const int32_t old = s.ownContactOptions.load();
  const int32_t own = qv_get_int(QV_CONTACT_OPTIONS);
  s.ownContactOptions = own;
  if (setOrNoInstance(QV_CONTACT_MORE)) {
    qv_contact_query(s.contactCursor);
  } else {
    // The list is complete, so a later query starts at the beginning again.
    s.contactCursor = 0;
  }
  if (old == 0 && own == 0) {
    // No options known on either side yet: the default, once.
    s.ownContactOptions = contact_options::kOwnDefault;
    qv_contact_change(0, contact_options::kOwnDefault);
  }
}

bool isContactRequestText(std::string_view t) {
  return t.size() >= 9 && t[0] == '\x0A' && t[1] == '\x01';
}

std::optional<ContactRequest> parseContactRequest(std::string_view whole) {
  // Worked example for the steps below: after the two marker bytes, "(123)Ann" is scanned from
  // index 1, the number ends at index 4 on the ")", and the name starts at index 5.
  if (!isContactRequestText(whole)) return std::nullopt;
  const std::string_view body = whole.substr(2);
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };

  // "(" and a number as %d reads it: blanks, an optional sign, digits.
  if (body.empty() || body[0] != '(') return std::nullopt;
  size_t at = 1;
  while (at < body.size() && isSpace(body[at])) ++at;
  // std::from_chars takes a minus sign but no plus, so a plus is stepped over. In "+-5" it is left
  // in place, and the parse then fails rather than yielding -5.
  if (at < body.size() && body[at] == '+' && at + 1 < body.size() && body[at + 1] != '-') ++at;
  int32_t number = 0;
  // Works within the view's bounds, so the text needs no terminator. The end pointer tells where
  // the digits stopped.
  const auto [end, error] = std::from_chars(body.data() + at, body.data() + body.size(), number);
  // No digits, or more than 32 bits of them: no number.
  if (error != std::errc()) return std::nullopt;
  at = static_cast<size_t>(end - body.data());

  // ")" and the first word of the name.
  if (at >= body.size() || body[at] != ')') return std::nullopt;
  ++at;
  while (at < body.size() && isSpace(body[at])) ++at;
  size_t wordEnd = at;
  // This scan only proves that a word exists; its end is not used for the name, which may contain
  // blanks.
  while (wordEnd < body.size() && !isSpace(body[wordEnd]) && wordEnd - at < kMaxRequestName) {
    ++wordEnd;
  }
  // A number of 0 is refused as if it were missing, so "(0)Ann" is no request.
  if (wordEnd == at || number == 0) return std::nullopt;

  // The name runs from that word to the end of the text.
  std::string name(utf8Prefix(body.substr(at), kMaxRequestName));
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= 32) name.pop_back();
  // A word of control characters passes the isspace scan but is trimmed away above, so the name
  // can still end up empty.
  if (name.empty()) return std::nullopt;
  return ContactRequest{number, std::move(name)};
}

namespace {

void handleContactRequest(const ContactRequest& request) {
  SessionContext& s = session();
  std::string line;
  // The user's own options decide: with confirmation on, the request waits in the table for an
  // answer; otherwise it is accepted at once.
  if ((s.ownContactOptions.load() & contact_options::kConfirmMask) == contact_options::kConfirm) {
    // The citizen number serves as both number and key.
    addPendingRequest(request.number, request.number, request.name);
    line = "\r" + request.name + " requested adding to contacts.";
  } else {
    answerContactRequest(request.number, true);
    line = "\r" + request.name + " added you to contacts.";
  }
  s.appendChatLine(std::move(line));
}

}  // namespace

// ---- telegrams --------------------------------------------------------------

void onTelegramNotify() {
  assertHandlerContext();
  SessionContext& s = session();
  s.withTables([](SessionTables& t) { t.trimHistory(); });
  // Only noted here; onTelegram acts on it when the waiting telegrams run out.
  s.newMessage = true;
  postTelegramNotification();
}

void onTelegram() {
  assertHandlerContext();
  SessionContext& s = session();
  const std::string from = text(QV_TELEGRAM_FROM);
  const std::string body = telegramText();
  // A telegram without sender or text is not stored, but the paging below still runs, or the ones
  // behind it would stay unfetched.
  if (!from.empty() && !body.empty()) {
    if (isContactRequestText(body)) {
      // A text with the request marker that does not parse is dropped and never shows up as a
      // message.
      if (const std::optional<ContactRequest> request = parseContactRequest(body)) {
        handleContactRequest(*request);
      }
    } else {
      HistoryEntry entry;
      entry.peer = from;
      entry.text = body;
      entry.time = sendTime(QV_TELEGRAM_SENT);
      entry.status = kHistoryReceived;
      const int32_t status = qv_get_int(QV_TELEGRAM_STATUS);
      s.withTables([&](SessionTables& t) {
        t.addHistory(std::move(entry), SessionTables::isReceivedRepeat, status);
      });
    }
  }

  // Paging: the next waiting telegram, or one more fetch for a notice that
  // came in meanwhile.
  if (setOrNoInstance(QV_TELEGRAM_MORE)) {
    qv_telegram_get();
  } else {
    // While more telegrams wait, newMessage stays set, so the extra fetch comes after the last of
    // them. Clearing it afterwards limits one notice, or several arriving together, to one extra
    // fetch.
    if (s.newMessage) qv_telegram_get();
    s.newMessage = false;
  }
}

void onTelegramJournalItem() {
  assertHandlerContext();
  SessionContext& s = session();
  const std::string from = text(QV_TELEGRAM_FROM);
  const std::string body = telegramText();
  // Leaving early breaks no chain here, because onTelegramJournalRange asks for the next part.
  if (from.empty() || body.empty()) return;
  const int64_t sent = sendTime(QV_TELEGRAM_SENT);
  // Keeps the newest send time seen. Both sides are compared unsigned, because a time from
  // 2147483648 on is negative in the int32_t field and would otherwise look older than any earlier
  // one.
  if (static_cast<uint32_t>(sent) > static_cast<uint32_t>(s.journalFrom)) {
    s.journalFrom = static_cast<int32_t>(static_cast<uint32_t>(sent));
  }
  HistoryEntry entry;
  entry.peer = from;
  entry.text = body;
  entry.time = sent;
  entry.status = qv_get_int(QV_TELEGRAM_STATUS);
  const int32_t status = entry.status;
  s.withTables([&](SessionTables& t) {
    // The oldest entry makes room first, so a full history still takes in
    // what the journal brings.
    if (t.history.size() >= SessionTables::kHistoryLimit) t.history.erase(t.history.begin());
    t.addHistory(std::move(entry), SessionTables::isReceivedRepeat, status);
  });
}

void onTelegramJournalRange() {
  assertHandlerContext();
  SessionContext& s = session();
  const uint32_t start = static_cast<uint32_t>(qv_get_int(QV_TELEGRAM_JOURNAL_START));
  const uint32_t end = static_cast<uint32_t>(qv_get_int(QV_TELEGRAM_JOURNAL_END));
  // Only the size leaves the tables' guard, which is released before the library call below.
  const size_t held = s.withTables([](SessionTables& t) { return t.history.size(); });
  // The range is what is still unread: 100 to 200 is asked for and its answer comes back here,
  // while 200 to 200 or a zero bound ends the reading. A full history ends it too.
  if (held < SessionTables::kHistoryLimit && start != 0 && end != 0 && start < end) {
    // A range that cannot be asked for ends the reading like an empty one,
    // or "Loading..." would stay until the next login.
    if (qv_telegram_journal(static_cast<int32_t>(start), static_cast<int32_t>(end)) == 0) return;
  }
  markJournalRead(s);
}

// ---- installation -----------------------------------------------------------

namespace {

// Atomic, so registering a handler and installing it need no common lock.
std::atomic<QvEventHandler> channelDataHandler{nullptr};

struct CallbackSlot {
  int32_t slot;
  QvCallbackHandler handler;
};
struct EventSlot {
  int32_t slot;
  QvEventHandler handler;
};

// A handler runs only if it has a row in one of these two tables, and the slot decides which
// signature it must have.
constexpr CallbackSlot kCallbacks[] = {
    {QV_CALLBACK_CREATE, onCreateResult},
    {QV_CALLBACK_LOGIN, onLoginResult},
    {QV_CALLBACK_WORLD_LIST, onWorldListResult},
    {QV_CALLBACK_ENTER, onEnterResult},
    {QV_CALLBACK_TELEGRAM_RESULT, onTelegramSendResult},
};

constexpr EventSlot kEvents[] = {
    {QV_EVENT_UNIVERSE_ATTRIBUTES, onUniverseAttributes},
    {QV_EVENT_UNIVERSE_DISCONNECT, onUniverseDisconnect},
    {QV_EVENT_WORLDLIST_ENTRY, onWorldListEntry},
    {QV_EVENT_WORLD_ATTRIBUTES, onWorldAttributes},
    {QV_EVENT_WORLD_DISCONNECT, onWorldDisconnect},
    {QV_EVENT_AVATAR_ADD, ignoreEvent0},
    {QV_EVENT_AVATAR_DELETE, ignoreEvent2},
    {QV_EVENT_CHAT, onChat},
    {QV_EVENT_CONSOLE_MESSAGE, onConsoleMessage},
    {QV_EVENT_CONTACT_STATE, onContactState},
    {QV_EVENT_TELEGRAM_NOTIFY, onTelegramNotify},
    {QV_EVENT_TELEGRAM, onTelegram},
    {QV_EVENT_TELEGRAM_JOURNAL_ITEM, onTelegramJournalItem},
    {QV_EVENT_TELEGRAM_JOURNAL_RANGE, onTelegramJournalRange},
};

}  // namespace

void installClientEventHandlers() {
  for (const CallbackSlot& c : kCallbacks) qv_callback_set(c.slot, c.handler);
  for (const EventSlot& e : kEvents) qv_event_set(e.slot, e.handler);
  // Kept out of the constant table because this handler is chosen at run time; null empties the
  // slot.
  qv_event_set(QV_EVENT_VOIP_DATA, channelDataHandler.load());
}

void setChannelDataHandler(QvEventHandler handler) {
  // Only stores the handler. It takes effect at the next installClientEventHandlers call, so
  // register it before that.
  channelDataHandler = handler;
}
