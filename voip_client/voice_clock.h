// The voice engine's time source.
//
// Deadlines and cycles (packet queue deadlines, the playback cycle, the
// keep-alive schedule) run on the monotonic clock, so a wall-clock jump
// neither plays stale audio nor stops the keep-alives. Timestamps that
// travel (voice frames, keep-alives) are wall-clock milliseconds, since the
// server's clock that they are compared with is one.
//
// Tests install a manual clock before any voice thread runs; the pointer is
// atomic, the default clock stateless.
#pragma once

#include <atomic>
#include <cstdint>

class VoiceClock {
 public:
  virtual ~VoiceClock() = default;
  // Monotonic milliseconds, never 0.
  virtual int64_t monotonicMs() = 0;
  // Wall-clock milliseconds since 1970.
  virtual int64_t wallMs() = 0;
};

// The clock in use.
VoiceClock& voiceClock();
// Installs a clock (tests); null restores the default. It must outlive its
// use.
void setVoiceClock(VoiceClock* clock);

// A clock that moves only when told to; safe to advance while voice threads
// read it.
class ManualVoiceClock : public VoiceClock {
 public:
  explicit ManualVoiceClock(int64_t startMs = 1'000'000, int64_t wallStartMs = 1'700'000'000'000)
      : nowMs_(startMs), wallMs_(wallStartMs) {}
  int64_t monotonicMs() override { return nowMs_.load(); }
  int64_t wallMs() override { return wallMs_.load(); }
  void advance(int64_t ms) {
    nowMs_ += ms;
    wallMs_ += ms;
  }

 private:
  std::atomic<int64_t> nowMs_;
  std::atomic<int64_t> wallMs_;
};
