// ShareHost: what screen sharing needs from the rest of the client (the
// clock, the room's share attributes, the voice-cast link, the channel's
// identity and members), behind one interface so the sender and receiver can
// be driven by tests with a clock of their own and a fake link.
//
// The default host reads the client library (qv_*, each read under
// qv_api_mutex and released at once) and the collab channel
// (channelClient(): its ids, its member table, its talk spell).
//
// Threads: the capture thread, the decoder threads and the session thread
// call the host; every operation is safe from any thread. None is called
// with a screen-share lock held except where a caller's comment says so
// (the capture thread reads the room's attributes under screenShareMutex,
// which comes before qv_api_mutex).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// A worker's sleep that its stopper can cut short.
class ShareWaker {
 public:
  // Sleeps up to ms milliseconds, less when wake is called (or was called
  // since the last clearWake).
  void sleepFor(int64_t ms);
  void wake();
  void clearWake();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;  // guarded by mutex_
};

class ShareHost {
 public:
  virtual ~ShareHost() = default;

  // Monotonic milliseconds: the deadlines and pacing of sender and decoders.
  virtual int64_t nowMs() = 0;
  // Wall-clock milliseconds: the time a chunk carries to the receivers.
  virtual int64_t wallClockMs() = 0;
  // A worker's sleep; the default sleeps on waker (so a stop cuts it short).
  virtual void sleep(ShareWaker& waker, int64_t ms) { waker.sleepFor(ms); }

  // QV_WORLD_VOIPCAST_DIMENSION and QV_WORLD_VOIPCAST_FPS of the current
  // instance; 0 without one.
  virtual int32_t roomShareDimension() = 0;
  virtual int32_t roomShareFps() = 0;
  // QV_WORLD_VOIPCAST_FPS without waiting for the client library's lock:
  // false (fps untouched) while another thread holds it. For the decoder
  // threads, which the lock's holder (the session thread) may be joining.
  virtual bool tryRoomShareFps(int32_t& fps) = 0;

  // The voice-cast connection is logged in (qv_voipcast_connected).
  virtual bool voipcastConnected() = 0;
  // Entries waiting in the voice-cast connection's send queue; 0 without an
  // instance.
  virtual int32_t voipcastQueueDepth() = 0;
  // qv_session_number: the member id the own preview is posted for.
  virtual int32_t sessionNumber() = 0;

  // The channel: the own member id (0 before the channel is joined) and the
  // own channel id.
  virtual int32_t ownSessionId() = 0;
  virtual int32_t channelId() = 0;
  // Keeps the own talk spell alive while the share runs (lastOwnAudioMs; a
  // spell not in progress is not started).
  virtual void refreshOwnTalk(int64_t nowMs) = 0;
  // The name of member id of the channel; false when it is no member.
  virtual bool memberName(int32_t id, std::string& name) = 0;

  // One channel-data message of up to four chunks (qv_voip_data_send; a
  // zero length leaves a blob out). The client library's result.
  virtual int32_t sendChunks(const uint8_t* const blobs[4], const int32_t lengths[4]) = 0;
};

// The host in use: the client's, unless a test installed one.
ShareHost& shareHost();
// Installs a host (tests); null restores the client's. Swap it only while no
// capture or decoder thread runs.
void setShareHost(ShareHost* host);
