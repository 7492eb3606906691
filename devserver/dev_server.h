// DevServer: the development server. Plays the four servers of the system
// on one host (127.0.0.1 by default) for development and the integration
// tests: the universe role on its fixed port, the world, transfer and
// voice-cast roles on ports it picks and announces.
//
// For each connection it waits for MSG_HELLO, runs the server side of the
// key exchange, then hands every secured message to its role's handler
// table (server_role.h). MSG_KEEPALIVE is accepted on every role.
//
// Threads: one loop thread (poll on the listeners, the connections and a
// wake-up descriptor) owns every session and runs every handler and hook.
// Other threads reach it only through call(), which runs a function on the
// loop thread and waits for it, and the atomic counters. start() and stop()
// belong to the thread that owns the object; stop() is idempotent and
// start()'s failure path calls it.
//
// Log: one line per connection (opened, secured, closed with its counts)
// and one per message type the first time a connection sends or receives
// it. Never a password, a key or message contents.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devserver/server_role.h"
#include "devserver/server_session.h"
#include "net/key_wrap_key.h"

class ProtocolMessage;

struct DevUser {
  std::string name;
  std::string password;  // secret: never logged
};

struct DevServerOptions {
  static constexpr uint16_t kDefaultUniversePort = 6670;

  std::string host = "127.0.0.1";                // IPv4 address to listen on
  uint16_t universePort = kDefaultUniversePort;  // 0: ephemeral (tests)
  KeyWrapKey wrapKey;                            // must equal the clients'; see loadDefaultWrapKey
  std::vector<DevUser> users;
  std::vector<std::string> worlds;  // --world; none: the one default world
  std::string mailboxDir;           // --mailbox: the account requests' mail as files
  // Every frame goes out as a container, the key exchange's included, to
  // exercise the peer's container path before and after its keys.
  bool packEverything = false;
  // The voice-cast role's clock runs this far from the host's wall clock
  // (--voice-clock-skew), so a client's measured clock offset is never 0
  // by accident.
  int64_t voiceClockSkewMs = 1000;
  // Enciphered bytes a connection may have waiting for its socket; a peer
  // that lets more pile up is dropped.
  size_t maxQueuedBytes = size_t{8} << 20;
  // A connection not admitted by its role (login, world entry) this long
  // after it opened is closed, as is one that leaves part of a frame
  // hanging this long; 0 turns either off.
  int64_t preLoginTimeoutMs = 30000;
  int64_t stalledFrameTimeoutMs = 30000;
  // A secured connection that has been sent nothing for this long gets a
  // MSG_KEEPALIVE: a client drops a connection that brought it nothing for
  // 91 s, and an idle client hears nothing else. 0 turns it off.
  int64_t keepAliveIntervalMs = 45000;
  // Milliseconds of a monotonic clock; null: the steady clock. Tests move
  // the time-outs forward with their own.
  std::function<int64_t()> clock;
  // One line without its newline; null: standard error.
  std::function<void(const std::string&)> log;
};

// The build's development key (QV_DEFAULT_KEY_WRAP_KEY of target net).
bool loadDefaultWrapKey(KeyWrapKey& out, std::string& error);

class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // The handler table of a role. Fill before start().
  RoleHandlers& role(ConnectionKind role) { return m_roles[connectionIndex(role)]; }

  // Binds the four listeners and starts the loop thread. False with a
  // description when a listener cannot be set up (nothing left running).
  bool start(std::string& error);
  void stop();
  bool running() const { return m_thread.joinable(); }

  // Bound port of a role (after start); with universe port 0 the tests ask
  // here which one the system chose.
  uint16_t port(ConnectionKind role) const { return m_ports[connectionIndex(role)]; }
  // The listening address, network byte order.
  uint32_t hostIpv4() const { return m_hostIpv4; }
  const std::string& host() const { return m_options.host; }

  // Runs fn on the loop thread and waits until it has run (at once when
  // called from the loop thread, or while the loop is not running).
  void call(const std::function<void()>& fn);

  const DevServerOptions& options() const { return m_options; }

  // Runs when start() has bound the role's listener, with its port: a role
  // that serves more on the same port number (the voice-cast role's
  // datagram side) binds it here. False (with why) when that port number
  // is taken: start() then tries another port, and fails after a few.
  // Set before start().
  using PortClaim = std::function<bool(uint16_t port, std::string& why)>;
  void claimPort(ConnectionKind role, PortClaim claim) {
    m_claims[connectionIndex(role)] = std::move(claim);
  }
  // Another descriptor for the loop to poll for reading: onReadable runs on
  // the loop thread when it is readable. From a port claim or the loop
  // thread; stop() forgets them (their owners close them).
  void watchReadable(int fd, std::function<void()> onReadable);

  // ---- loop thread only -----------------------------------------------------
  ServerSession* session(uint32_t id);
  std::vector<ServerSession*> sessions(ConnectionKind role);
  const DevUser* findUser(std::string_view name) const;
  bool packEverything() const { return m_options.packEverything; }
  size_t maxQueuedBytes() const { return m_options.maxQueuedBytes; }
  int64_t nowMs() const;
  void log(const std::string& line);
  // Closes the connections whose pre-login or stalled-frame time-out has
  // passed; the loop runs it every turn.
  void closeSilentSessions();
  // Sends MSG_KEEPALIVE on every secured connection that has been sent
  // nothing for the keep-alive interval; the loop runs it every turn.
  void sendKeepAlives();
  // What every connection holds for its peer (received and queued bytes),
  // for the soak program and tests.
  size_t heldBytes() const;

  // Connections of a role that completed the key exchange, and messages
  // handed to role handlers; readable from any thread.
  int securedCount(ConnectionKind role) const { return m_secured[connectionIndex(role)].load(); }
  int sessionCount() const { return m_sessionCount.load(); }

  // ---- called by sessions ---------------------------------------------------
  void onMessage(ServerSession& session, const ProtocolMessage& message);
  void noteType(ServerSession& session, uint16_t type, bool inbound);

 private:
  void loop();
  void acceptOn(ConnectionKind role);
  void runPosted();
  void removeFinished();
  void closeAll();

  DevServerOptions m_options;
  std::array<RoleHandlers, 4> m_roles;
  std::array<int, 4> m_listeners{{-1, -1, -1, -1}};
  std::array<uint16_t, 4> m_ports{};
  std::array<std::atomic<int>, 4> m_secured{};
  std::atomic<int> m_sessionCount{0};
  uint32_t m_hostIpv4 = 0;
  int m_wake = -1;  // eventfd
  std::thread m_thread;
  std::atomic<bool> m_stop{false};

  std::mutex m_postedMutex;  // guards m_posted
  std::deque<std::function<void()>> m_posted;

  std::vector<std::unique_ptr<ServerSession>> m_sessions;  // loop thread
  uint32_t m_nextId = 1;
  std::array<PortClaim, 4> m_claims;
  struct Watched {
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<Watched> m_watched;  // loop thread once started
};
