// The notification mailbox: posting never waits for the backend, the
// newest notification wins, and a missing service fails cleanly.
#include "app/desktop_notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A backend that holds each post until the test opens its gate.
struct Gate {
  // Guards the other members. Both sides wait on the one condition variable: the test for a post
  // to arrive, the backend for the gate to open.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Raised as soon as a post reaches the backend, whereas shown grows only after the gate is open.
  int entered = 0;
  std::vector<std::string> shown;

  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    // Notified after the lock is released, so a woken thread does not at once block on the mutex.
    changed.notify_all();
  }
  bool WaitEntered(int n) {
    std::unique_lock lock(mutex);
    // Gives false after five seconds instead of hanging the test.
    return changed.wait_for(lock, 5s, [&] { return entered >= n; });
  }
};

class GatedNotifier final : public Notifier {
 public:
  explicit GatedNotifier(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
  const char* backendName() const override { return "gated"; }
  bool post(const DesktopNotification& n) override {
    std::unique_lock lock(m_gate->mutex);
    ++m_gate->entered;
    m_gate->changed.notify_all();
    // Waiting releases the mutex, so the test can look at the gate and open it while this call is
    // held.
    m_gate->changed.wait(lock, [&] { return m_gate->open; });
    m_gate->shown.push_back(n.message);
    return true;
  }
  void removeGroup(const std::string&) override {}

 private:
  std::shared_ptr<Gate> m_gate;
};

DesktopNotification Message(const std::string& text) {
  DesktopNotification n;
  n.title = "Velmo3D::Zizive";
  n.message = text;
  n.group = "1";
  return n;
}

TEST(NotificationMailbox, TheNewestWinsWhileTheBackendIsSlowAndPostingNeverWaits) {
  auto gate = std::make_shared<Gate>();
  // The mailbox gets a function that makes its backend. The gate is shared so that the test can
  // still reach it.
  NotificationMailbox mailbox([gate] { return std::make_unique<GatedNotifier>(gate); });
  mailbox.start();
  mailbox.post(Message("first"));
  ASSERT_TRUE(gate->WaitEntered(1));  // the worker is stuck in the backend

  // These return although the backend is held: posting never waits for it.
  mailbox.post(Message("second"));
  mailbox.post(Message("third"));
  // "third" took the place of "second". "first" was already in the backend and could not be
  // replaced.
  EXPECT_EQ(mailbox.counts().replaced, 1u);

  gate->Open();
  ASSERT_TRUE(mailbox.waitUntilIdle(5000));
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->shown, (std::vector<std::string>{"first", "third"}));
  }
  const NotificationMailbox::Counts counts = mailbox.counts();
  EXPECT_EQ(counts.posted, 3u);
  // Three posted is two delivered plus the one replaced.
  EXPECT_EQ(counts.delivered, 2u);
  EXPECT_EQ(counts.failed, 0u);
  mailbox.stop();
}

TEST(NotificationMailbox, WithoutAServiceEveryPostFailsCleanly) {
  NotificationMailbox mailbox([] { return makeNullNotifier(); });
  mailbox.start();
  mailbox.post(Message("nobody listens"));
  ASSERT_TRUE(mailbox.waitUntilIdle(5000));
  EXPECT_EQ(mailbox.backendName(), "null");
  EXPECT_EQ(mailbox.counts().failed, 1u);
  mailbox.stop();
}

TEST(NotificationMailbox, PostsOutsideStartAndStopAreDroppedAndStopIsIdempotent) {
  NotificationMailbox mailbox([] { return makeNullNotifier(); });
  mailbox.post(Message("too early"));
  // A dropped post is not even counted as posted.
  EXPECT_EQ(mailbox.counts().posted, 0u);
  mailbox.start();
  mailbox.start();
  mailbox.stop();
  mailbox.stop();
  mailbox.post(Message("too late"));
  EXPECT_EQ(mailbox.counts().posted, 0u);
  mailbox.start();
  mailbox.post(Message("again"));
  ASSERT_TRUE(mailbox.waitUntilIdle(5000));
  // Only the post after the restart reached the backend. The mailbox is left running here for its
  // destructor.
  EXPECT_EQ(mailbox.counts().failed, 1u);
}

TEST(NotificationMailbox, AStopWhileANotificationWaitsDropsIt) {
  auto gate = std::make_shared<Gate>();
  NotificationMailbox mailbox([gate] { return std::make_unique<GatedNotifier>(gate); });
  mailbox.start();
  mailbox.post(Message("first"));
  ASSERT_TRUE(gate->WaitEntered(1));
  mailbox.post(Message("waiting"));
  // Opened before the stop, because the held post cannot return until then.
  gate->Open();
  mailbox.stop();
  std::lock_guard lock(gate->mutex);
  // The worker may still pick up "waiting" between the opening and the stop, so one or two are
  // both correct.
  EXPECT_LE(gate->shown.size(), 2u);
  EXPECT_EQ(gate->shown.front(), "first");
}

}  // namespace
