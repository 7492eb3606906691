// Telegrams on the development server's universe role: private messages
// kept per citizen, with the journal of what each citizen sent and got.
//
// MSG_TELEGRAM_SEND (string 145 recipient, string 142 text) stores a
// telegram for the recipient's citizen and answers with the reason, the
// send time (144) and both citizen numbers (242, 243). When the recipient
// is logged in it gets MSG_TELEGRAM_NOTIFY at once; otherwise at its next
// login. MSG_TELEGRAM_GET hands out the oldest waiting telegram (with the
// more byte 143 while others wait), or an empty MSG_TELEGRAM when none
// does, and tells a logged-in sender with MSG_TELEGRAM_STATUS that it was
// delivered.
//
// MSG_TELEGRAM_JOURNAL (ints 400 first, 401 last: send times in seconds,
// compared unsigned) lists the telegrams the citizen sent or got in that
// range, oldest first, at most one page; then MSG_TELEGRAM_JOURNAL names
// the range still to read, or 0 and 0 when none is left. Journal items name
// the other citizen in 141 and carry status 2 for telegrams the citizen
// sent and 1 for those it got.
//
// Stores are bounded: kMaxWaiting telegrams wait per citizen (more are
// refused with social_reason::kStoreFull) and kMaxStored are kept in all,
// the oldest delivered ones dropped first.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;

struct DevTelegram {
  uint64_t id = 0;
  int32_t from = 0;
  std::string fromName;
  int32_t to = 0;
  std::string toName;
  std::string text;
  uint32_t sent = 0;  // wall-clock seconds
  bool delivered = false;
};

class TelegramService {
 public:
  static constexpr size_t kMaxText = 3002;
  static constexpr size_t kMaxWaiting = 1000;
  static constexpr size_t kMaxStored = 20000;
  static constexpr size_t kDefaultJournalPage = 50;
  // Journal item status values.
  static constexpr int32_t kStatusReceived = 1;
  static constexpr int32_t kStatusSent = 2;

  TelegramService(DevServer& server, UniverseRole& universe);

  // ---- handlers -------------------------------------------------------------
  void onSend(ServerSession& session, const ProtocolMessage& message);
  void onGet(ServerSession& session, const ProtocolMessage& message);
  void onJournal(ServerSession& session, const ProtocolMessage& message);
  // A connection just logged in: the notice when telegrams wait for it.
  void afterLogin(ServerSession& session, const DevLogin& login);

  // ---- the store ------------------------------------------------------------
  // Keeps a telegram from one citizen to another and notifies the recipient
  // when it is logged in; 0 (with its send time in sent) or the reason it
  // was refused.
  int32_t deliver(int32_t from, int32_t to, const std::string& text, uint32_t* sent = nullptr);
  size_t waiting(int32_t citizen) const;
  // Every telegram the citizen sent or got, oldest first.
  std::vector<DevTelegram> journalOf(int32_t citizen) const;

  // ---- settings -------------------------------------------------------------
  void setJournalPage(size_t items) { m_journalPage = items == 0 ? 1 : items; }
  // The send time of new telegrams (tests); the wall clock by default.
  void setClock(std::function<uint32_t()> now) { m_now = std::move(now); }
  // Whether a citizen refuses telegrams from another (the contact book's
  // block); none are refused by default.
  void setRefuses(std::function<bool(int32_t to, int32_t from)> refuses) {
    m_refuses = std::move(refuses);
  }

 private:
  void notify(int32_t citizen);
  void trim();

  DevServer& m_server;
  UniverseRole& m_universe;
  std::deque<DevTelegram> m_telegrams;  // in send order
  uint64_t m_nextId = 1;
  size_t m_journalPage = kDefaultJournalPage;
  std::function<uint32_t()> m_now;
  std::function<bool(int32_t, int32_t)> m_refuses;
};
