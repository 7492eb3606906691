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
    std::unique_lock lock(m_mutex);
    m_woken.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_wake; });
  }
  void wake() override {
    {
      std::lock_guard lock(m_mutex);
      m_wake = true;
    }
    m_woken.notify_all();
  }
  void rearm() override {
    std::lock_guard lock(m_mutex);
    m_wake = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_woken;
  bool m_wake = false;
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
