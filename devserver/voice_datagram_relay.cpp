// Sections: socket, checks, relay.
#include "devserver/voice_datagram_relay.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "devserver/dev_server.h"
#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "devserver/voipcast_role.h"
#include "net/byte_order.h"
#include "net/random.h"
#include "net/udp_datagram.h"

namespace {

// Reads up to two slots, so an oversized datagram shows as one.
constexpr size_t kReceiveBuffer = 2 * VoiceDatagram::kSlotSize;
// Datagrams taken per readable turn, so one flood cannot hold the loop.
constexpr int kReadsPerTurn = 64;

int64_t wallClockMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Seconds are widened before the multiplication, so it cannot overflow a 32-bit time value: 5 s
  // and 250000 us give 5250.
  return int64_t{now.tv_sec} * 1000 + now.tv_usec / 1000;
}

// "a.b.c.d:port" -> "a.b.c.d".
std::string hostOf(const std::string& peer) {
  const size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

}  // namespace

VoiceDatagramRelay::VoiceDatagramRelay(DevServer& server, VoipcastRole& voipcast)
    : m_server(server), m_voipcast(voipcast) {
  // The callback captures this, so the relay must outlive any call the server can still make to
  // it.
  server.claimPort(ConnectionKind::Voipcast,
                   [this](uint16_t port, std::string& why) { return open(port, why); });
}

VoiceDatagramRelay::~VoiceDatagramRelay() {
  close();
}

// ---- socket -----------------------------------------------------------------------

bool VoiceDatagramRelay::open(uint16_t port, std::string& why) {
  // A repeated open starts afresh: the old socket goes, and senders register again with their next
  // accepted datagram.
  close();
  m_senders.clear();
  // Non-blocking, because onReadable reads until recvfrom fails; a blocking socket would stall the
  // loop thread on the last read.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("datagram socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Stored unconverted, so hostIpv4 must already be in network byte order, unlike the port, which
  // htons converts.
  a.sin_addr.s_addr = m_server.hostIpv4();
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The message is built before the close, which could overwrite errno.
    why = "datagram port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Set only after a successful bind, so a failed open leaves -1 and nothing to close.
  m_fd = fd;
  m_server.watchReadable(fd, [this] { onReadable(); });
  return true;
}

void VoiceDatagramRelay::close() {
  if (m_fd >= 0) ::close(m_fd);
  // Resetting to -1 makes a second close do nothing, as when the destructor follows an earlier
  // one.
  m_fd = -1;
}

int64_t VoiceDatagramRelay::clockMs() const {
  // A positive skew runs ahead: 5000 puts the role's clock five seconds past the wall clock.
  return wallClockMs() + m_server.options().voiceClockSkewMs;
}

void VoiceDatagramRelay::onReadable() {
  std::array<uint8_t, kReceiveBuffer> buffer;
  for (int i = 0; i < kReadsPerTurn && m_fd >= 0; ++i) {
    sockaddr_in from{};
    // Reset for every read, because recvfrom overwrites it with the length of the address it
    // stored.
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // An empty datagram gives 0, not an error; it goes on to handle, where the length check drops
    // it.
    if (n < 0) return;  // EAGAIN: drained
    if (fromLength != sizeof from || from.sin_family != AF_INET) {
      drop("not an IPv4 sender");
      continue;
    }
    handle(buffer.data(), static_cast<size_t>(n), from);
  }
}

void VoiceDatagramRelay::sendTo(const uint8_t* data, size_t length, const sockaddr_in& to) {
  ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// ---- checks -----------------------------------------------------------------------

VoiceDatagramRelay::Kind VoiceDatagramRelay::classify(const uint8_t* data, size_t received) {
  // The lengths first: nothing else is read from a datagram they refuse.
  if (received < VoiceDatagram::kHeaderSize || received > VoiceDatagram::kMaxDatagram ||
      !VoiceDatagram::IsConsistent(data, received)) {
    return Kind::Malformed;
  }
  const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(data);
  // Sender ids are positive; as targets, 0 stands for a broadcast and a negative number for a
  // channel.
  if (h.sender <= 0) return Kind::Malformed;
  if (h.payloadLength == 0) return h.target == h.sender ? Kind::KeepAlive : Kind::Malformed;
  // A payload of 1 to 12 bytes, 33 to 44 received, is too short for voice and falls through to
  // Other.
  if (received >= VoiceDatagram::kMinReceivedVoice) return Kind::Voice;
  return Kind::Other;
}

void VoiceDatagramRelay::drop(const char* reason) {
  ++m_dropped;
  // Every drop counts, but insert reports true only for a reason's first use. Reasons should stay
  // fixed texts: one with an id in it would grow the set and log again for each id.
  if (m_loggedDrops.insert(reason).second) {
    m_server.log(std::string("voice-cast datagrams: dropped (") + reason + ")");
  }
}

bool VoiceDatagramRelay::memberFrom(int32_t id, const sockaddr_in& from, std::string& world) const {
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  for (ServerSession* session : m_server.sessions(ConnectionKind::Voipcast)) {
    const DevVoipcastMember* member = m_voipcast.memberOn(session->id());
    if (member == nullptr || member->session != id) continue;
    // Only the hosts are compared, since the TCP connection and the datagram socket have ports of
    // their own. The first member with this id settles the answer, and world is written only on
    // success.
    if (hostOf(session->peer()) != host) return false;
    world = member->world;
    return true;
  }
  return false;
}

bool VoiceDatagramRelay::registered(int32_t id, sockaddr_in& out) const {
  auto it = m_senders.find(id);
  if (it == m_senders.end()) return false;
  out = it->second;
  return true;
}

// ---- relay ------------------------------------------------------------------------

void VoiceDatagramRelay::handle(const uint8_t* data, size_t received, const sockaddr_in& from) {
  const Kind kind = classify(data, received);
  if (kind == Kind::Malformed || kind == Kind::Other) {
    drop(kind == Kind::Malformed ? "lengths or ids" : "no voice and no keep-alive");
    return;
  }
  const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(data);
  std::string world;
  // Checked for every datagram, not just the first, so leaving the voice-cast role takes effect at
  // once.
  if (!memberFrom(h.sender, from, world)) {
    drop("sender not logged in from that host");
    return;
  }
  // Voice registers a sender just as a keep-alive does. A known sender whose port changed has its
  // address replaced, without another log line.
  auto [it, added] = m_senders.insert_or_assign(h.sender, from);
  if (added) {
    m_server.log("voice-cast datagrams: session " + std::to_string(h.sender) + " registered");
  }

  // A keep-alive goes no further than its sender: it gets the clock, and nothing reaches the room.
  if (kind == Kind::KeepAlive) {
    uint8_t reply[VoiceDatagram::kClockReplySize];
    const int64_t echoed = static_cast<int64_t>(h.timestamp);
    VoiceDatagram::WriteClockReply(reply, clockMs(), h.sender, echoed, Random::Next());
    VoiceDatagram::Encipher(reply, sizeof reply);
    sendTo(reply, sizeof reply, from);
    ++m_clockReplies;
    return;
  }

  // Everyone it reaches is in the sender's room, so one channel id
  // addresses a broadcast for all of them.
  std::array<uint8_t, VoiceDatagram::kSlotSize> addressed;
  if (h.target == 0 && m_channelOf) {
    const int32_t channel = m_channelOf(world);
    // Work is done on a copy, so that with no channel or a failed decipher the datagram still goes
    // out as it came.
    std::memcpy(addressed.data(), data, received);
    if (channel > 0 && VoiceDatagram::Decipher(addressed.data(), received)) {
      // Channel 7 gives target -7, stored as F9 FF FF FF. It must change between the two cipher
      // steps: the old target opens the payload and the new one seals it.
      StoreLe32(addressed.data() + VoiceDatagram::kTargetOffset, static_cast<uint32_t>(-channel));
      VoiceDatagram::Encipher(addressed.data(), received);
      // The relay loop below reads through this pointer, which is why the buffer is declared
      // outside the block.
      data = addressed.data();
    }
  }

  // The loop header does not advance: erase hands back the next entry, and the other paths step on
  // themselves.
  for (auto peer = m_senders.begin(); peer != m_senders.end();) {
    std::string peerWorld;
    if (peer->first == h.sender) {
      ++peer;
      continue;
    }
    if (!memberFrom(peer->first, peer->second, peerWorld)) {
      // Logged out since: forgotten until it registers again.
      peer = m_senders.erase(peer);
      continue;
    }
    // The listener comes first and the speaker second, so a mute works one way: the muted sender
    // still receives from the one who muted it.
    if (devNamesEqual(peerWorld, world) && !(m_muted && m_muted(peer->first, h.sender))) {
      sendTo(data, received, peer->second);
      // Counts copies sent, not datagrams received: one voice datagram reaching three peers adds
      // 3.
      ++m_relayed;
    }
    ++peer;
  }
}
