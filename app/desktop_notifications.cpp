/*
 * Passes notifications from posting threads to one worker through a single mutex-guarded slot, so
 * a newer post overwrites one still waiting. One condition variable carries new posts, the stop
 * request and the progress that waitUntilIdle looks for. Posts count only between start and stop;
 * the functions at the end bind all of this to one process-wide mailbox.
 */
#include "app/desktop_notifications.h"

#include <chrono>
#include <cstdio>

#include "app/session_settings.h"

// ===== NotificationMailbox =====

NotificationMailbox::NotificationMailbox(OpenBackend open) : open_(std::move(open)) {}

NotificationMailbox::~NotificationMailbox() {
  stop();
}

void NotificationMailbox::start() {
  std::lock_guard lock(notificationMutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  backendName_.clear();
  worker_ = std::thread([this] { run(); });
}

void NotificationMailbox::stop() {
  // Moved out under the lock but joined without it: the worker needs the mutex to leave its loop,
  // so joining with it held would deadlock.
  std::thread worker;
  {
    std::lock_guard lock(notificationMutex_);
    if (!running_) return;
    stopping_ = true;
    worker = std::move(worker_);
  }
  changed_.notify_all();
  worker.join();
  std::lock_guard lock(notificationMutex_);
  running_ = false;
  // A notification still waiting here is dropped without being counted as delivered, failed or
  // replaced, so posted can exceed the sum of the other three.
  slot_.reset();
  if (counts_.posted > 0) {
    std::fprintf(stderr,
                 "notifications (%s): %llu posted, %llu delivered, %llu failed, %llu replaced\n",
                 backendName_.c_str(), static_cast<unsigned long long>(counts_.posted),
                 static_cast<unsigned long long>(counts_.delivered),
                 static_cast<unsigned long long>(counts_.failed),
                 static_cast<unsigned long long>(counts_.replaced));
  }
}

void NotificationMailbox::post(DesktopNotification notification) {
  {
    std::lock_guard lock(notificationMutex_);
    if (!running_ || stopping_) return;
    ++counts_.posted;
    if (slot_) ++counts_.replaced;
    slot_ = std::move(notification);
  }
  // Wakes all, because waitUntilIdle waits on the same variable and could swallow a single wake-up
  // meant for the worker.
  changed_.notify_all();
}

NotificationMailbox::Counts NotificationMailbox::counts() {
  std::lock_guard lock(notificationMutex_);
  return counts_;
}

std::string NotificationMailbox::backendName() {
  std::lock_guard lock(notificationMutex_);
  return backendName_;
}

bool NotificationMailbox::waitUntilIdle(int timeoutMs) {
  std::unique_lock lock(notificationMutex_);
  // The name is part of the test so that a caller just after start also waits for the backend to
  // open.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !slot_ && !delivering_ && !backendName_.empty(); });
}

void NotificationMailbox::run() {
  // Opened here, not by the poster: finding the bus may take a while.
  std::unique_ptr<Notifier> backend = open_();
  {
    std::lock_guard lock(notificationMutex_);
    backendName_ = backend->backendName();
  }
  changed_.notify_all();

  std::unique_lock lock(notificationMutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || slot_.has_value(); });
    if (stopping_) break;
    DesktopNotification next = std::move(*slot_);
    slot_.reset();
    // Set under the same lock hold that empties the slot, so waitUntilIdle cannot take the gap
    // before delivery for idle.
    delivering_ = true;
    lock.unlock();
    const bool shown = backend->post(next);
    lock.lock();
    delivering_ = false;
    ++(shown ? counts_.delivered : counts_.failed);
    changed_.notify_all();
  }
  lock.unlock();
  // Closed on the thread that used it.
  backend.reset();
}

// ===== the session's notifications =====

namespace {
constexpr const char* kAppName = "Velmo3D::Zizive";
}  // namespace

NotificationMailbox& sessionNotifications() {
  static NotificationMailbox mailbox([] { return openNotifier(kAppName); });
  return mailbox;
}

void startDesktopNotifications() {
  sessionNotifications().start();
}

void stopDesktopNotifications() {
  sessionNotifications().stop();
}

void postTelegramNotification() {
  DesktopNotification notification;
  notification.title = "Velmo3D::Zizive";
  notification.message = "You got a Message";
  notification.group = "1";
  notification.sender = sessionSettings().notificationSenderId;
  notification.sound = "default";
  sessionNotifications().post(std::move(notification));
}
