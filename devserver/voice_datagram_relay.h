// The voice-cast role's datagram side: a UDP socket on the same host and
// port number as the role's TCP listener.
//
// Every datagram is checked against its declared lengths before any other
// field is read: at least the 32-byte header, at most 1487 bytes, the
// total-length field equal to the bytes received and to payload + 32. Then
// its sender id must be a member logged in on the voice-cast role whose
// connection comes from the datagram's host. Such a sender is registered
// (id -> the datagram's address and port) and:
//   - a keep-alive (no payload, target = sender) is answered with the
//     40-byte clock reply: the role's clock, which runs options().
//     voiceClockSkewMs from the wall clock, and the keep-alive's time
//     echoed;
//   - a voice datagram (45 to 1487 bytes) is relayed as it came to every
//     other registered sender in the same room, save those that muted its
//     sender on the collab channel (setMuted); a broadcast (target 0) goes
//     out addressed to the room's channel (setChannelOf: target minus its
//     id), as a voice-cast server addresses it, which means re-keying it:
//     the target is part of the cipher key.
// Everything else is dropped and counted; the first drop of each kind is
// logged. No payload is logged, and only a broadcast's is deciphered (to
// be enciphered again under its new target).
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

class DevServer;
class VoipcastRole;

class VoiceDatagramRelay {
 public:
  // Claims the voice-cast role's port number on server (before start).
  VoiceDatagramRelay(DevServer& server, VoipcastRole& voipcast);
  ~VoiceDatagramRelay();
  VoiceDatagramRelay(const VoiceDatagramRelay&) = delete;
  VoiceDatagramRelay& operator=(const VoiceDatagramRelay&) = delete;

  // What a received datagram is, by its sizes and header alone.
  enum class Kind { Malformed, KeepAlive, Voice, Other };
  static Kind classify(const uint8_t* data, size_t received);

  // The role's clock: wall-clock ms plus the configured skew.
  int64_t clockMs() const;

  // Whether listener muted speaker; none: nobody is muted.
  using Muted = std::function<bool(int32_t listener, int32_t speaker)>;
  void setMuted(Muted muted) { m_muted = std::move(muted); }
  // The channel id of a room (0: none); none set: broadcasts go out as they
  // came.
  using ChannelOf = std::function<int32_t(const std::string& world)>;
  void setChannelOf(ChannelOf channelOf) { m_channelOf = std::move(channelOf); }

  // ---- loop thread --------------------------------------------------------------
  void onReadable();
  // The registered address of sender id, or false.
  bool registered(int32_t id, sockaddr_in& out) const;
  uint64_t clockReplies() const { return m_clockReplies; }
  uint64_t relayed() const { return m_relayed; }
  uint64_t dropped() const { return m_dropped; }

 private:
  bool open(uint16_t port, std::string& why);
  void close();
  void handle(const uint8_t* data, size_t received, const sockaddr_in& from);
  void drop(const char* reason);
  // The voice-cast member with session id whose connection comes from
  // host; its world in world.
  bool memberFrom(int32_t id, const sockaddr_in& from, std::string& world) const;
  void sendTo(const uint8_t* data, size_t length, const sockaddr_in& to);

  DevServer& m_server;
  VoipcastRole& m_voipcast;
  int m_fd = -1;
  std::map<int32_t, sockaddr_in> m_senders;
  Muted m_muted;
  ChannelOf m_channelOf;
  std::set<std::string> m_loggedDrops;
  uint64_t m_clockReplies = 0;
  uint64_t m_relayed = 0;
  uint64_t m_dropped = 0;
};
