// PacketQueue: a bounded, locked queue of VoicePackets between two threads:
// captured blocks (capture callback to "voiceCapture"), mixed blocks
// ("voicePlayBack" to the playback callback) and each remote speaker's
// frames (intake to the mixer).
//
// A queue keeps at most depth packets (17: about a second of 60 ms
// blocks); an 18th push drops the oldest. Every push and clear moves the
// deadline to now + timeout (180 ms): a single packet is due when it has
// waited that long, and a queue left alone for twice the timeout beyond its
// deadline (360 ms) holds stale audio, which the next push throws away
// first, so old voice is never played after a pause.
//
// Storage is allocated once, when the queue is built: push and pop copy
// into fixed slots and never allocate, so the audio callbacks may use them.
// Time is the voice clock's monotonic milliseconds.
//
// Threads: every operation takes the queue's recursive mutex. A caller that
// needs several steps at once (look, take, decode) holds mutex() around
// them. Lock order: the speaker registry's lock, then a queue's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

struct VoiceCodec;

struct VoicePacket {
  // Twice a 60 ms block of 48 kHz 16-bit mono (5760 bytes): room for the
  // largest block a device conversion yields.
  static constexpr uint32_t kMaxBytes = 11520;

  int64_t timestamp = 0;  // ms; the sender's server-synchronised time for voice
  uint32_t length = 0;    // bytes of data in use
  std::array<uint8_t, kMaxBytes> data{};
};

class PacketQueue {
 public:
  static constexpr int32_t kDefaultDepth = 17;
  static constexpr int32_t kDefaultTimeoutMs = 180;
  // PCM room of a speaker queue's decoder: 120 ms at 48 kHz.
  static constexpr size_t kPcmSamples = 5760;

  // An empty queue with its first clear (deadline = now + timeout). A depth
  // below 1 is taken as 1.
  explicit PacketQueue(int32_t streamKey = 0, int32_t depth = kDefaultDepth,
                       int32_t timeoutMs = kDefaultTimeoutMs);
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Appends a copy of length bytes (1 to kMaxBytes; anything else does
  // nothing and returns false). A queue that is not empty and whose
  // deadline lies more than twice the timeout in the past is cleared first;
  // beyond depth packets the oldest is dropped; the deadline becomes now +
  // timeout. A nonzero streamKey becomes the key of a queue that has none.
  bool push(int64_t timestamp, const uint8_t* data, uint32_t length, int32_t streamKey = 0);
  // Drops every packet; deadline = now + timeout.
  void clear();
  // Moves the oldest packet into out. False when empty.
  bool pop(VoicePacket& out);

  size_t size() const;
  bool empty() const { return size() == 0; }
  int64_t deadline() const;
  // The deadline has come: now at or after it.
  bool deadlinePassed(int64_t now) const { return now >= deadline(); }
  int32_t streamKey() const;
  int32_t depth() const { return m_depth; }
  int32_t timeoutMs() const { return m_timeoutMs; }
  // Packets thrown away: the oldest beyond depth, and stale ones.
  uint64_t dropped() const;

  std::recursive_mutex& mutex() const { return m_mutex; }

  // A speaker queue's decoder and its PCM buffer (kPcmSamples), created on
  // first use. Callers hold mutex().
  VoiceCodec& codec();
  int16_t* pcm();

 private:
  void clearLocked(int64_t now);

  mutable std::recursive_mutex m_mutex;
  std::unique_ptr<VoicePacket[]> m_ring;  // m_depth slots
  size_t m_head = 0;                      // oldest
  size_t m_count = 0;
  int32_t m_streamKey;
  const int32_t m_depth;
  int64_t m_deadline = 0;
  const int32_t m_timeoutMs;
  uint64_t m_dropped = 0;

  struct Decoding;
  std::unique_ptr<Decoding> m_decoding;
};
