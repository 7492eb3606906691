#include "app/desktop_notifications.h"

#include <chrono>
#include <cstdio>

#include "app/session_settings.h"

// ---- NotificationMailbox ----------------------------------------------------

NotificationMailbox::NotificationMailbox(OpenBackend open) : m_open(std::move(open)) {}

NotificationMailbox::~NotificationMailbox() {
  stop();
}

void NotificationMailbox::start() {
  std::lock_guard lock(m_notificationMutex);
  if (m_running) return;
  m_running = true;
  m_stopping = false;
  m_backendName.clear();
  m_worker = std::thread([this] { run(); });
}

void NotificationMailbox::stop() {
  std::thread worker;
  {
    std::lock_guard lock(m_notificationMutex);
    if (!m_running) return;
    m_stopping = true;
    worker = std::move(m_worker);
  }
  m_changed.notify_all();
  worker.join();
  std::lock_guard lock(m_notificationMutex);
  m_running = false;
  m_slot.reset();
  if (m_counts.posted > 0) {
    std::fprintf(stderr,
                 "notifications (%s): %llu posted, %llu delivered, %llu failed, %llu replaced\n",
                 m_backendName.c_str(), static_cast<unsigned long long>(m_counts.posted),
                 static_cast<unsigned long long>(m_counts.delivered),
                 static_cast<unsigned long long>(m_counts.failed),
                 static_cast<unsigned long long>(m_counts.replaced));
  }
}

void NotificationMailbox::post(DesktopNotification notification) {
  {
    std::lock_guard lock(m_notificationMutex);
    if (!m_running || m_stopping) return;
    ++m_counts.posted;
    if (m_slot) ++m_counts.replaced;
    m_slot = std::move(notification);
  }
  m_changed.notify_all();
}

NotificationMailbox::Counts NotificationMailbox::counts() {
  std::lock_guard lock(m_notificationMutex);
  return m_counts;
}

std::string NotificationMailbox::backendName() {
  std::lock_guard lock(m_notificationMutex);
  return m_backendName;
}

bool NotificationMailbox::waitUntilIdle(int timeoutMs) {
  std::unique_lock lock(m_notificationMutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_slot && !m_delivering && !m_backendName.empty(); });
}

void NotificationMailbox::run() {
  // Opened here, not by the poster: finding the bus may take a while.
  std::unique_ptr<Notifier> backend = m_open();
  {
    std::lock_guard lock(m_notificationMutex);
    m_backendName = backend->backendName();
  }
  m_changed.notify_all();

  std::unique_lock lock(m_notificationMutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stopping || m_slot.has_value(); });
    if (m_stopping) break;
    DesktopNotification next = std::move(*m_slot);
    m_slot.reset();
    m_delivering = true;
    lock.unlock();
    const bool shown = backend->post(next);
    lock.lock();
    m_delivering = false;
    ++(shown ? m_counts.delivered : m_counts.failed);
    m_changed.notify_all();
  }
  lock.unlock();
  // Closed on the thread that used it.
  backend.reset();
}

// ---- the session's notifications --------------------------------------------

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
