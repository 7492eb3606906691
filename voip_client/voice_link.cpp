// Sections: link state, addresses, connect, datagrams, keep-alive.
#include "voip_client/voice_link.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>

#include "net/byte_order.h"
#include "net/random.h"
#include "voip_client/voice_clock.h"

// ---- link state -----------------------------------------------------------------------

std::atomic<int32_t> voiceSenderId{0};
std::atomic<int32_t> voiceChannelId{0};
std::atomic<bool> keepAliveNow{false};
std::atomic<bool> voiceLinkUp{false};

namespace {
// Monotonic ms of the next keep-alive; the playback thread's alone.
int64_t nextKeepAliveMs = 0;
}  // namespace

uint32_t voiceRandom() {
  thread_local std::mt19937 generator(
      Random::Next() ^
      static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  return generator();
}

// ---- addresses ------------------------------------------------------------------------

bool resolveVoicePeer(const char* host, NetAddress& out) {
  out.Clear();
  if (host == nullptr || host[0] == '\0') return false;
  const std::string text(host, strnlen(host, 1024));

  std::string copy = text;
  if (NetAddress::SanitizeText(copy) && copy.size() >= 11 && copy.size() <= 17 &&
      (std::count(copy.begin(), copy.end(), ':') == 5 ||
       std::count(copy.begin(), copy.end(), '-') == 5) &&
      NetAddress::ParseMac(out, copy)) {
    return true;
  }
  out.Clear();
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      uint32_t v4 = 0;
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
      out.SetIpv4(v4);
    } else {
      out.SetIpv6(v6.s6_addr);
    }
    if (out.IsEmpty()) out.Clear();
    return !out.IsEmpty();
  }
  uint32_t v4 = 0;
  if (NetAddress::ResolveIpv4(text.c_str(), v4)) {
    out.SetIpv4(v4);
    return true;
  }
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &results) == 0 && results != nullptr) {
    NetAddress record;
    uint16_t port = 0;
    if (NetAddress::FromSockaddr(results->ai_addr, results->ai_addrlen, record, port)) out = record;
    freeaddrinfo(results);
  }
  if (out.IsEmpty()) out.Clear();
  return !out.IsEmpty();
}

// ---- connect ----------------------------------------------------------------------------

void voiceConnect(const char* host, uint16_t port) {
  if (voiceLinkUp.load()) {
    keepAliveNow = true;
    return;
  }
  udpClient.Stop();
  NetAddress peer;
  resolveVoicePeer(host, peer);
  udpClient.SetPeer(peer, port);
  udpClient.Start();
  // The first keep-alive, and with it the first clock request, leaves at
  // the playback thread's first turn on the link. The link shows as up only
  // once the worker takes datagrams and that keep-alive is asked for: a turn
  // while the worker was being started would send one on the schedule alone
  // and leave the request standing behind it.
  keepAliveNow = true;
  voiceLinkUp = true;
}

void voiceDisconnect() {
  voiceLinkUp = false;
  udpClient.Stop();
}

// ---- datagrams --------------------------------------------------------------------------

int32_t queueVoiceDatagram(uint8_t* slot) {
  if (slot == nullptr || !udpClient.Accepting()) return -1;
  const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(slot);
  const bool consistent =
      !(h.totalLength < VoiceDatagram::kClockReplySize && h.payloadLength != 0) &&
      h.totalLength <= VoiceDatagram::kMaxDatagram &&
      h.payloadLength <= VoiceDatagram::kMaxPayload &&
      h.totalLength == VoiceDatagram::kHeaderSize + h.payloadLength;
  if (!consistent || !VoiceDatagram::Encipher(slot, VoiceDatagram::kSlotSize)) return -2;
  return udpClient.QueueSend(slot) ? 0 : -3;
}

int32_t sendVoiceDatagram(uint64_t timestamp, int32_t sender, int32_t target, int32_t payloadType,
                          uint32_t length, const uint8_t* data) {
  if (length > VoiceDatagram::kMaxPayload || !voiceLinkUp.load() || voiceSenderId.load() < 1) {
    return -4;
  }
  if (timestamp == 0) {
    timestamp = static_cast<uint64_t>(voiceClock().wallMs() + voiceClockOffset());
  }
  UDP::Slot slot;
  // Unsigned: the product wraps instead of overflowing.
  const uint64_t nonce = timestamp * uint64_t{voiceRandom()};
  if (VoiceDatagram::Write(slot.data(), timestamp, sender, target, payloadType, nonce, data,
                           length) == 0) {
    return -2;
  }
  return queueVoiceDatagram(slot.data());
}

// ---- keep-alive -------------------------------------------------------------------------

void voiceKeepAliveTurn(int64_t now) {
  const int32_t id = voiceSenderId.load();
  if (id < 1 || !voiceLinkUp.load()) return;
  // Taken before the keep-alive is queued, so a request made while it is on
  // its way asks for another one instead of being lost.
  const bool asked = keepAliveNow.exchange(false);
  if (!asked && now < nextKeepAliveMs) return;
  const uint64_t stamp = static_cast<uint64_t>(voiceClock().wallMs());
  // The payload type of a keep-alive is a random word: the product of two
  // generator values, taken modulo 2^32.
  const uint32_t type = voiceRandom() * voiceRandom();
  UDP::Slot slot;
  VoiceDatagram::Write(slot.data(), stamp, id, id, static_cast<int32_t>(type),
                       stamp * uint64_t{voiceRandom()}, nullptr, 0);
  const int32_t result = queueVoiceDatagram(slot.data());
  nextKeepAliveMs = now + (result == 0 ? kKeepAliveIntervalMs : kKeepAliveRetryMs);
}
