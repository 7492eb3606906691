// SpeakerRegistry: the per-speaker PacketQueues of remote voice
// (`speakerQueues`), keyed by stream: the sender's member id with
// per-speaker streams on, else the one shared key 1.
//
// Shared by a hot reader and rare writers: the playback thread scans, takes
// and decodes under the shared lock; creating or removing queues takes the
// exclusive lock; queues are built before and destroyed after the lock is
// held, so neither allocation nor teardown stalls a reader. No pointer to
// a queue is valid outside a call: every use goes through forEach or push.
//
// Bounded: at most kMaxQueues queues (a flood of unknown senders cannot
// grow it further); a packet for another new key is dropped and counted.
//
// Lock order: the registry's lock, then a queue's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "voip_client/packet_queue.h"

class SpeakerRegistry {
 public:
  static constexpr int32_t kDefaultDepth = 17;
  static constexpr size_t kMaxQueues = 64;

  explicit SpeakerRegistry(int32_t depth = kDefaultDepth) : m_depth(depth) {}
  ~SpeakerRegistry();
  SpeakerRegistry(const SpeakerRegistry&) = delete;
  SpeakerRegistry& operator=(const SpeakerRegistry&) = delete;

  // The configured depth; a new queue keeps 17 packets unless it is 18 or
  // more.
  int32_t depth() const { return m_depth.load(); }
  void setDepth(int32_t depth) { m_depth = depth; }

  // Pushes a packet into the queue of key, creating that queue (timeout
  // 180 ms, with its first clear) and appending it to the registry when
  // there is none. False when the packet was not taken: a bad length, or no
  // room for another queue.
  bool push(int32_t key, int64_t timestamp, const uint8_t* data, uint32_t length);

  // Runs fn(PacketQueue&) on every queue in registry order under the
  // shared lock; fn may lock the queue, pop from it and decode with its
  // codec, but must not call back into the registry.
  template <typename Fn>
  void forEach(Fn&& fn) {
    std::shared_lock lock(m_mutex);
    for (const std::unique_ptr<PacketQueue>& queue : m_queues) fn(*queue);
  }

  // Removes and destroys every queue.
  void clear();
  // Removes the queues for which drop(const PacketQueue&) holds (under the
  // exclusive lock; they are destroyed after it). Returns how many.
  template <typename Pred>
  size_t removeIf(Pred&& drop) {
    std::vector<std::unique_ptr<PacketQueue>> gone;
    {
      std::unique_lock lock(m_mutex);
      for (auto it = m_queues.begin(); it != m_queues.end();) {
        if (drop(static_cast<const PacketQueue&>(**it))) {
          gone.push_back(std::move(*it));
          it = m_queues.erase(it);
        } else {
          ++it;
        }
      }
    }
    return gone.size();
  }

  size_t size() const;
  // Packets refused for want of room for another queue.
  uint64_t refused() const { return m_refused.load(); }

 private:
  mutable std::shared_mutex m_mutex;
  std::vector<std::unique_ptr<PacketQueue>> m_queues;
  std::atomic<int32_t> m_depth;
  std::atomic<uint64_t> m_refused{0};
};
