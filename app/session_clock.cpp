/*
 * Supplies the clock the session waits on: the installed one, or else a process-wide default on
 * real time. The default sleeps on a condition variable whose flag wake sets and rearm clears, so
 * between the two no sleep blocks.
 */
#include "app/session_clock.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {

// Real time; a stop wakes the sleeping thread at once instead of after the
// rest of its 240 or 333 ms.
class SystemSessionClock final : public SessionClock {
 public:
  int64_t wallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  void sleepMs(int32_t ms) override {
    if (ms <= 0) return;
    std::unique_lock lock(mutex_);
    // The flag is the predicate: a wake that came before this wait still ends it at once, and a
    // spurious wakeup does not.
    woken_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return wake_; });
  }
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      wake_ = true;
    }
    woken_.notify_all();
  }
  void rearm() override {
    std::lock_guard lock(mutex_);
    wake_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

SystemSessionClock& systemClock() {
  static SystemSessionClock clock;
  return clock;
}

SessionClock* installed = nullptr;

}  // namespace

SessionClock& sessionClock() {
  return installed != nullptr ? *installed : systemClock();
}

void setSessionClock(SessionClock* clock) {
  installed = clock;
}
