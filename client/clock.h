// The client library's time source.
//
// Every deadline of the library (create time-out, keep-alives, silence
// limit, recovery, voice-cast retries) and every blocking wait reads time and
// sleeps through one process-wide ClientClock. The default is the monotonic
// clock, so a wall-clock jump neither drops a connection nor stops its
// keep-alives. Tests install a manual clock whose sleeps only advance it.
//
// Threads: the clock in use is read under qv_api_mutex by the library; the
// default clock itself is stateless and safe from any thread.
#pragma once

#include <cstdint>

class ClientClock {
 public:
  virtual ~ClientClock() = default;

  // Monotonic seconds. Never 0 for the default clock, so that 0 can stand
  // for "no deadline".
  virtual int64_t NowSeconds() = 0;
  // Monotonic milliseconds on the same time line as NowSeconds.
  virtual int64_t NowMillis() = 0;
  // Blocks the calling thread (the library's only sleeps: 3 ms wait steps and
  // the 50 ms pause between name lookups).
  virtual void SleepMillis(int32_t ms) = 0;
};

// The clock the library uses now.
ClientClock& clientClock();

// Installs a clock (tests); null restores the monotonic default. The clock
// must outlive its use; swap it only while no other thread is in the library.
void setClientClock(ClientClock* clock);

// A clock that moves only when told to: sleeps advance it by their length.
class ManualClock : public ClientClock {
 public:
  explicit ManualClock(int64_t startMillis = 1'000'000'000) : m_nowMs(startMillis) {}

  int64_t NowSeconds() override { return m_nowMs / 1000; }
  int64_t NowMillis() override { return m_nowMs; }
  void SleepMillis(int32_t ms) override {
    if (ms > 0) {
      m_nowMs += ms;
      m_sleptMs += ms;
    }
  }

  void Advance(int64_t ms) { m_nowMs += ms; }
  void AdvanceSeconds(int64_t s) { m_nowMs += s * 1000; }
  // Total of every SleepMillis so far.
  int64_t SleptMillis() const { return m_sleptMs; }

 private:
  int64_t m_nowMs;
  int64_t m_sleptMs = 0;
};
