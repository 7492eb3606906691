// Sections: options, start and stop, loop, core message handling.
#include "devserver/dev_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "devserver/role_message.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

// While a frame trickles out, one byte leaves per turn and a turn waits this
// long, so the peer sees the bytes in separate reads.
constexpr int kTrickleTurnMs = 1;
// Otherwise the loop sleeps until something happens (the wake-up descriptor
// covers stop and call), at most this long, so time-outs are noticed.
constexpr int kIdleTurnMs = 500;
// Ports tried for a role whose claim finds its port number taken.
constexpr int kClaimAttempts = 20;

// The system's maximum listen backlog: a burst of connects must queue
// rather than overflow while the loop is busy.
int listenBacklog() {
  // SOMAXCONN is the least asked for, and it stays when the file cannot be read. A smaller
  // configured value needs no handling, because the system itself lowers the backlog to its limit.
  int backlog = SOMAXCONN;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int configured = 0;
    if (std::fscanf(f, "%d", &configured) == 1 && configured > backlog) backlog = configured;
    std::fclose(f);
  }
  return backlog;
}

std::string errnoText(const char* what) {
  // Reads errno at the time of the call, so it must come before stop() or any other call that may
  // change errno.
  return std::string(what) + ": " + std::strerror(errno);
}

std::string sessionName(const ServerSession& s) {
  return std::string(connectionKindName(s.role())) + " #" + std::to_string(s.id());
}

}  // namespace

// ---- options ----------------------------------------------------------------

bool loadDefaultWrapKey(KeyWrapKey& out, std::string& error) {
  // On failure error holds the parser's reason with a prefix that names the build's key as the
  // source.
  if (!parseKeyWrapKey(QV_DEFAULT_KEY_WRAP_KEY, out, error)) {
    error = "the build's default key-wrapping key is unusable: " + error;
    return false;
  }
  return true;
}

// ---- start and stop ---------------------------------------------------------

DevServer::DevServer(DevServerOptions options) : m_options(std::move(options)) {}

DevServer::~DevServer() {
  // The loop thread uses this object's members, so it has to be joined before they are destroyed.
  stop();
}

// Opens one listener per role on the caller's thread and starts the loop last, so all ports are
// known when this returns true. Once the first descriptor is open, each failure goes through
// stop(), which releases what has been opened so far. A call while running changes nothing and
// returns true.
bool DevServer::start(std::string& error) {
  if (running()) return true;
  m_stop = false;
  in_addr address{};
  if (inet_pton(AF_INET, m_options.host.c_str(), &address) != 1) {
    error = "host " + m_options.host + " is not an IPv4 address";
    return false;
  }
  // Kept in network byte order, as inet_pton gives it.
  m_hostIpv4 = address.s_addr;

  // Non-blocking, so the loop's read of it can never hang. It must exist before the thread starts,
  // since both stop() and call() wake the loop through it.
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wake < 0) {
    error = errnoText("eventfd");
    stop();
    return false;
  }
  for (ConnectionKind role : kAllConnectionKinds) {
    // A role that claims its port number for more (the voice-cast role's
    // datagram side) may find it taken: then another port is tried.
    const PortClaim& claim = m_claims[connectionIndex(role)];
    // With a fixed port each attempt would bind the same number again, so a refused claim is final
    // there. A universe port of 0 is free to change like the others.
    const bool fixed = role == ConnectionKind::Universe && m_options.universePort != 0;
    for (int attempt = 1;; ++attempt) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        error = errnoText("socket");
        stop();
        return false;
      }
      // Stored at once, so that stop() closes it if a later step fails.
      m_listeners[connectionIndex(role)] = fd;
      // Lets a restarted server bind its fixed port while old connections on it are still in
      // TIME_WAIT.
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr = address;
      // The universe port is fixed by the client's configuration; the other
      // roles are announced, so any free port will do.
      a.sin_port = htons(role == ConnectionKind::Universe ? m_options.universePort : 0);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::listen(fd, listenBacklog()) != 0) {
        error = errnoText(
            (std::string("listen for the ") + connectionKindName(role) + " role").c_str());
        stop();
        return false;
      }
      // After binding to port 0 only the system knows the number it chose, so it is read back
      // here. The claim and the log lines need the real one.
      socklen_t length = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
      m_ports[connectionIndex(role)] = ntohs(a.sin_port);
      std::string why;
      // A role without a claim takes the first port. Otherwise the claim is asked while the
      // listener already holds the number.
      if (!claim || claim(m_ports[connectionIndex(role)], why)) break;
      ::close(fd);
      // Reset after the close, or stop() would close the same number again, which could by then
      // belong to another descriptor.
      m_listeners[connectionIndex(role)] = -1;
      // Attempts count from 1, so the twentieth refusal is the one reported, with the claim's own
      // reason.
      if (fixed || attempt == kClaimAttempts) {
        error = std::string("the ") + connectionKindName(role) + " role's port: " + why;
        stop();
        return false;
      }
    }
  }
  for (ConnectionKind role : kAllConnectionKinds) {
    log(std::string(connectionKindName(role)) + " role listening on " + m_options.host + ":" +
        std::to_string(port(role)));
  }
  // From here on the sessions belong to the loop thread and no lock guards them; other threads
  // reach them through call().
  m_thread = std::thread([this] { loop(); });
  return true;
}

// Also cleans up after a failed start and may be called repeatedly, since closed descriptors are
// set to -1. It must not be called on the loop thread, which cannot join itself.
void DevServer::stop() {
  if (m_thread.joinable()) {
    // The flag is set before the wake-up, so the loop finds it when poll returns instead of
    // sleeping on for up to 500 ms.
    m_stop = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    m_thread.join();
  }
  // Tasks posted while stopping run here, on the owner's thread, so no
  // caller of call() is left waiting.
  runPosted();
  // Only after the join, because the loop works on the sessions without a lock. Hooks for closed
  // sessions called from here run on the stopping thread.
  closeAll();
  // Watched descriptors are forgotten, not closed: they stay the property of whoever registered
  // them, who must register them again for another start.
  m_watched.clear();
  for (int& fd : m_listeners) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (m_wake >= 0) ::close(m_wake);
  m_wake = -1;
}

// Runs fn on the loop thread and returns when it is done. On the loop thread itself, or when the
// server is not running, fn runs directly; queueing it from the loop thread would wait for a turn
// that could never come.
void DevServer::call(const std::function<void()>& fn) {
  if (!running() || std::this_thread::get_id() == m_thread.get_id()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    // fn can be held by reference because the caller stays blocked until set_value. The promise is
    // shared since std::function needs a copyable target, and so that it outlives the caller's
    // return while set_value is still finishing.
    m_posted.push_back([&fn, done] {
      fn();
      done->set_value();
    });
  }
  // Written after the task is queued, so the turn it causes finds the task.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
  finished.wait();
}

// Takes no lock although the loop reads this list, so call it on the loop thread or while the loop
// is not running.
void DevServer::watchReadable(int fd, std::function<void()> onReadable) {
  m_watched.push_back(Watched{fd, std::move(onReadable)});
}

void DevServer::runPosted() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    // The tasks are swapped out under the lock and run without it, so other threads can queue more
    // meanwhile. Those wait for the next call of runPosted.
    tasks.swap(m_posted);
  }
  for (auto& task : tasks) task();
}

// ---- loop -------------------------------------------------------------------

void DevServer::loop() {
  // The poll list is rebuilt each turn in a fixed order: the wake-up descriptor, the listeners,
  // the sessions, then the watched descriptors. The results are read back by position, so the
  // order here and the offsets below must change together.
  std::vector<pollfd> fds;
  while (!m_stop) {
    fds.clear();
    fds.push_back(pollfd{m_wake, POLLIN, 0});
    for (int fd : m_listeners) fds.push_back(pollfd{fd, POLLIN, 0});
    bool trickling = false;
    for (auto& s : m_sessions) {
      // A closing session is no longer read, and asking for POLLIN would make unread bytes wake
      // the loop again and again. Hang-ups and errors are reported by poll without being asked
      // for.
      short events = s->closing() ? 0 : POLLIN;
      // A trickling session is paced by the short time-out instead. Its socket would mostly be
      // writable at once, and the pause between bytes would be lost.
      if (s->wantsWrite() && !s->trickling()) events |= POLLOUT;
      trickling = trickling || s->trickling();
      fds.push_back(pollfd{s->fd(), events, 0});
    }
    // Accepts and handlers may add sessions or watched descriptors during the turn. The counts are
    // kept so that only those with a poll result are looked at.
    const size_t sessionsPolled = m_sessions.size();
    const size_t watchedAt = fds.size();
    for (const Watched& w : m_watched) fds.push_back(pollfd{w.fd, POLLIN, 0});
    const size_t watchedPolled = m_watched.size();
    const int ready = ::poll(fds.data(), fds.size(), trickling ? kTrickleTurnMs : kIdleTurnMs);
    // An interrupted poll is no failure: each entry was built with no results set, so the turn
    // goes on with its timed work.
    if (ready < 0 && errno != EINTR) {
      log(errnoText("poll"));
      break;
    }

    if (fds[0].revents & POLLIN) {
      // Reading sets the counter back to 0, however many wake-ups were written. Left unread, it
      // would make each later poll return at once.
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(m_wake, &count, sizeof count);
    }
    runPosted();

    for (ConnectionKind role : kAllConnectionKinds) {
      if (fds[1 + connectionIndex(role)].revents & POLLIN) acceptOn(role);
    }
    for (size_t i = 0; i < sessionsPolled; ++i) {
      // Position i still names the session that was polled, because new ones are added at the end
      // and none is erased before removeFinished.
      ServerSession& s = *m_sessions[i];
      // Slot 0 is the wake-up descriptor and the listeners follow it, so the offset 5 holds only
      // with four listeners.
      const short revents = fds[5 + i].revents;
      // Hang-ups and errors take the reading path as well, where the read shows what happened.
      if (revents & (POLLIN | POLLHUP | POLLERR)) s.onReadable();
      if ((revents & POLLOUT) || s.trickling()) s.onWritable();
    }
    for (size_t i = 0; i < watchedPolled; ++i) {
      if (fds[watchedAt + i].revents & (POLLIN | POLLERR)) m_watched[i].onReadable();
    }
    // Replies queued by handlers go out in the same turn where they can.
    for (auto& s : m_sessions) {
      if (s->wantsWrite() && !s->trickling()) s->onWritable();
    }
    // Removal comes last in the turn, so a session closed by a handler or a time-out stays valid
    // for the rest of it.
    closeSilentSessions();
    sendKeepAlives();
    removeFinished();
  }
}

void DevServer::acceptOn(ConnectionKind role) {
  // Takes all waiting connections in one turn. The listener does not block, so accept4 fails once
  // the queue is empty and that ends the loop; another error ends it too, until the next turn.
  for (;;) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    int fd = ::accept4(m_listeners[connectionIndex(role)], reinterpret_cast<sockaddr*>(&a), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Sends small frames at once instead of holding them back to be joined with later ones.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    std::string peer = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    auto session =
        std::make_unique<ServerSession>(*this, m_nextId++, role, fd, peer, m_options.wrapKey);
    log(sessionName(*session) + " connected from " + peer);
    m_sessions.push_back(std::move(session));
    m_sessionCount = static_cast<int>(m_sessions.size());
  }
}

void DevServer::removeFinished() {
  for (size_t i = 0; i < m_sessions.size();) {
    ServerSession& s = *m_sessions[i];
    if (!s.finished()) {
      ++i;
      continue;
    }
    log(sessionName(s) + " closed after " + std::to_string(s.messagesIn()) + " in, " +
        std::to_string(s.messagesOut()) + " out");
    // The hook runs before the erase, so it can still use the session and find it by its id.
    if (const SessionHook& hook = m_roles[connectionIndex(s.role())].closedHook()) hook(s);
    // The index stays where it is, because the next session moves into this place. If the second
    // of three is erased, the third is now at index 1 and is checked next.
    m_sessions.erase(m_sessions.begin() + static_cast<std::ptrdiff_t>(i));
  }
  m_sessionCount = static_cast<int>(m_sessions.size());
}

void DevServer::closeAll() {
  for (auto& s : m_sessions) s->close(false);
  removeFinished();
}

// The pointer is good only until removeFinished erases the session, so keep the id across turns
// and look it up again. An id that is gone gives null.
ServerSession* DevServer::session(uint32_t id) {
  for (auto& s : m_sessions)
    if (s->id() == id) return s.get();
  return nullptr;
}

std::vector<ServerSession*> DevServer::sessions(ConnectionKind role) {
  std::vector<ServerSession*> out;
  for (auto& s : m_sessions)
    if (s->role() == role) out.push_back(s.get());
  return out;
}

const DevUser* DevServer::findUser(std::string_view name) const {
  // With duplicate names the first user listed wins. The pointer refers into the options this
  // server keeps.
  for (const DevUser& u : m_options.users)
    if (u.name == name) return &u;
  return nullptr;
}

int64_t DevServer::nowMs() const {
  if (m_options.clock) return m_options.clock();
  // The steady clock does not jump when the system time is set, so time-outs measured with it are
  // not cut short or stretched.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DevServer::closeSilentSessions() {
  const int64_t now = nowMs();
  for (auto& s : m_sessions) {
    if (s->closing()) continue;
    // A limit of 0 or less turns its check off, and a session is closed only once it is past the
    // limit, not at it. As an idle turn may last 500 ms, the close can come about that much late.
    if (m_options.preLoginTimeoutMs > 0 && !s->admitted() &&
        now - s->openedMs() > m_options.preLoginTimeoutMs) {
      log(sessionName(*s) + " closed: not logged in within " +
          std::to_string(m_options.preLoginTimeoutMs) + " ms");
      // The session is only closed here. It is erased in removeFinished, which keeps this walk
      // over m_sessions valid.
      s->close(false);
    } else if (m_options.stalledFrameTimeoutMs > 0 && s->inboundBytes() > 0 &&
               now - s->lastInboundMs() > m_options.stalledFrameTimeoutMs) {
      log(sessionName(*s) + " closed: part of a frame left hanging");
      s->close(false);
    }
  }
}

void DevServer::sendKeepAlives() {
  if (m_options.keepAliveIntervalMs <= 0) return;
  const int64_t now = nowMs();
  for (auto& s : m_sessions) {
    if (s->closing() || !s->secured()) continue;
    // Measured from the last outbound data, so a session that is being sent other messages needs
    // no keep-alive.
    if (now - s->lastOutboundMs() < m_options.keepAliveIntervalMs) continue;
    ProtocolMessage keepAlive = role_message::message(MSG_KEEPALIVE);
    s->Send(keepAlive);
  }
}

size_t DevServer::heldBytes() const {
  size_t held = 0;
  for (const auto& s : m_sessions) held += s->heldBytes();
  return held;
}

void DevServer::log(const std::string& line) {
  if (m_options.log) {
    m_options.log(line);
  } else {
    std::fprintf(stderr, "devserver: %s\n", line.c_str());
  }
}

// ---- core message handling --------------------------------------------------

void DevServer::noteType(ServerSession& session, uint16_t type, bool inbound) {
  // markSeen is true only the first time for a type and direction, so the log gets one line for
  // each per session however many messages pass.
  if (!session.markSeen(type, inbound)) return;
  log(sessionName(session) + (inbound ? " <- " : " -> ") + "type " + std::to_string(type));
}

// Greeting, key exchange and keep-alive are dealt with here for all roles and return, so a role's
// handler for one of those types would not be reached. Anything else needs a secured session and
// then goes to the handler its role has for the type.
void DevServer::onMessage(ServerSession& session, const ProtocolMessage& message) {
  const uint16_t type = message.Type();
  noteType(session, type, true);

  switch (type) {
    case MSG_HELLO:
      // The client greets once per connection; the server then opens the
      // key exchange.
      if (session.helloSeen()) return;
      // Set before the key exchange starts. A repeated greeting is ignored, so it cannot start the
      // exchange a second time.
      session.setHelloSeen();
      if (!session.startHandshake()) {
        log(sessionName(session) + " cannot start the key exchange");
        session.close(false);
      }
      return;
    case MSG_PUBLIC_KEY:
    case MSG_SESSION_KEY: {
      if (!session.helloSeen()) {
        log(sessionName(session) + " key exchange before MSG_HELLO");
        session.close(false);
        return;
      }
      // Read before the handshake takes the message, since that may be what secures the session.
      // It keeps the count and the hook to one run per session, even if a later message reports
      // Secured again.
      const bool wasSecured = session.secured();
      switch (session.handshakeMessage(message)) {
        case ServerHandshake::Step::Failed:
          log(sessionName(session) + " key exchange failed");
          session.close(false);
          return;
        case ServerHandshake::Step::Secured:
          if (wasSecured) return;
          log(sessionName(session) + " secured");
          ++m_secured[connectionIndex(session.role())];
          if (const SessionHook& hook = m_roles[connectionIndex(session.role())].securedHook())
            hook(session);
          return;
        case ServerHandshake::Step::InProgress:
        case ServerHandshake::Step::NotHandshake:
          return;
      }
      return;
    }
    // Accepted at any stage, even before the key exchange, and not answered.
    case MSG_KEEPALIVE:
      return;
    default:
      break;
  }

  // The message is dropped but the connection stays open, so the client can still finish the key
  // exchange. If it never gets admitted, the pre-login time-out closes it when that is on.
  if (!session.secured()) {
    log(sessionName(session) + " dropped type " + std::to_string(type) +
        " before the key exchange");
    return;
  }
  if (const MessageHandler* handler = m_roles[connectionIndex(session.role())].find(type)) {
    (*handler)(session, message);
    return;
  }
  // Unknown types are dropped here; noteType has logged the first of each.
}
