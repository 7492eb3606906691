/*
 * Hands out the clock through one atomic pointer that starts at the stateless system clock and is
 * never left null, so callers of voiceClock can use the returned reference without a check.
 */
#include "voip_client/voice_clock.h"

#include <atomic>
#include <ctime>

#include "net/udp.h"

namespace {

class SystemVoiceClock : public VoiceClock {
 public:
  int64_t monotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Offset by one so the first millisecond after boot is not 0.
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000 + 1;
  }
  int64_t wallMs() override { return UDP::SystemWallClockMs(); }
};

SystemVoiceClock systemClock;
std::atomic<VoiceClock*> current{&systemClock};

}  // namespace

VoiceClock& voiceClock() {
  return *current.load();
}

void setVoiceClock(VoiceClock* clock) {
  current.store(clock ? clock : &systemClock);
}
