// The voice datagram link: the process's UDP client, the link state the
// channel client sets, bringing the link up and down, queueing datagrams,
// and the keep-alive that drives the clock synchronisation.
//
// Threads: voiceConnect and voiceDisconnect run on the user-interface
// thread (channelTick, channelStop); sendVoiceDatagram on "voiceCapture";
// the keep-alive on "voicePlayBack". The link words are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/net_address.h"
#include "net/udp.h"

// The one datagram client; built before main with the engine's other
// process-wide objects (voice_engine.cpp), stopped at exit.
extern UDP udpClient;

// Set by the channel client.
extern std::atomic<int32_t> voiceSenderId;   // own member id; below 1: no link use
extern std::atomic<int32_t> voiceChannelId;  // own channel id
extern std::atomic<bool> keepAliveNow;       // send a keep-alive at the next turn
// The worker was started for the current server.
extern std::atomic<bool> voiceLinkUp;

inline constexpr int64_t kKeepAliveIntervalMs = 5490;
inline constexpr int64_t kKeepAliveRetryMs = 240;  // after a refused keep-alive

// The server clock minus the local wall clock, from the last clock reply;
// 0 until the first.
inline int64_t voiceClockOffset() {
  return udpClient.ClockOffset();
}

// Resolves host as the voice link does: a hardware-address text of 11 to
// 17 characters, an IPv6 literal (an IPv4-mapped one as IPv4), then
// NetAddress::ResolveIpv4, then the first numeric getaddrinfo result of
// either family. False, out empty, when nothing resolves.
bool resolveVoicePeer(const char* host, NetAddress& out);

// Brings the link up to host and port: (re)starts the worker for that peer,
// asks for an immediate keep-alive, and only then sets voiceLinkUp. When the
// link is up already, only asks for the keep-alive. An empty or
// unresolvable host leaves the peer empty: the worker then runs without a
// socket.
void voiceConnect(const char* host, uint16_t port);
// voiceLinkUp := false, then stops and joins the worker. Idempotent.
void voiceDisconnect();

// Enciphers a written datagram in place and queues a copy for the worker.
// 0 queued; -1 when the worker is stopping or absent; -2 when the sizes are
// inconsistent: payload 1 to 7 bytes (below 40 bytes only the 32-byte
// keep-alive is a datagram), more than 1455 bytes, or a total that is not
// payload + 32; -3 when the send queue is full.
int32_t queueVoiceDatagram(uint8_t* slot);

// The transport half of sendVoiceFrame: -4 when length exceeds 1455 (a
// datagram that could never leave), the link is not up or voiceSenderId is
// below 1; otherwise a timestamp of 0 becomes the wall clock plus the clock
// offset, the datagram is written (nonce from timestamp times a random
// value) and queueVoiceDatagram's result returned.
int32_t sendVoiceDatagram(uint64_t timestamp, int32_t sender, int32_t target, int32_t payloadType,
                          uint32_t length, const uint8_t* data);

// One turn of the keep-alive on the playback thread at monotonic time now:
// when voiceSenderId is at least 1, the link is up, and keepAliveNow is set
// or the next keep-alive is due, clears keepAliveNow, queues the 32-byte
// keep-alive (timestamp the wall clock, sender and target voiceSenderId, a
// random payload type), and schedules the next 5490 ms later (240 ms when
// refused). Without an own id or a link, keepAliveNow stays as it is.
void voiceKeepAliveTurn(int64_t now);

// A 32-bit value of the calling thread's own generator (seeded once from
// the process generator), for nonces and keep-alive types.
uint32_t voiceRandom();
