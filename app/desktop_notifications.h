// Delivery of the session's desktop notifications off the session thread.
//
// The handler of a new telegram runs inside qv_poll on the session thread
// and must not wait for the session bus. It drops the notification into a
// one-slot mailbox and returns; a worker thread of its own ("notifier")
// opens the backend (platform/notifier.h) and delivers. The newest
// notification wins: one that arrives while another still waits replaces
// it (counted), and the backend takes back the one it delivered before.
//
// Threads: posters (any thread) take notificationMutex for the slot only;
// the worker takes it to pick the slot up and delivers without it. Lock
// order: qv_api_mutex (held by a posting handler), then notificationMutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/notifier.h"

class NotificationMailbox {
 public:
  using OpenBackend = std::function<std::unique_ptr<Notifier>()>;

  struct Counts {
    uint64_t posted = 0;
    uint64_t delivered = 0;
    uint64_t failed = 0;    // the backend could not show it
    uint64_t replaced = 0;  // overtaken in the slot by a newer one
  };

  explicit NotificationMailbox(OpenBackend open);
  ~NotificationMailbox();
  NotificationMailbox(const NotificationMailbox&) = delete;
  NotificationMailbox& operator=(const NotificationMailbox&) = delete;

  // Starts the worker (which opens the backend first). Idempotent.
  void start();
  // Delivers nothing more, stops and joins the worker, closes the backend
  // and prints the counts when any notification was posted. Idempotent.
  void stop();

  // Puts notification into the slot; never waits for the bus. Dropped when
  // the worker does not run.
  void post(DesktopNotification notification);

  Counts counts();
  // The backend's name once the worker has opened it, else "".
  std::string backendName();
  // Blocks until the slot is empty and nothing is being delivered, for at
  // most timeoutMs; true when that was reached (tests).
  bool waitUntilIdle(int timeoutMs);

 private:
  void run();

  OpenBackend open_;
  std::mutex notificationMutex_;  // guards everything below
  std::condition_variable changed_;
  std::optional<DesktopNotification> slot_;
  bool running_ = false;
  bool stopping_ = false;
  bool delivering_ = false;
  std::string backendName_;
  Counts counts_;
  std::thread worker_;
};

// ---- the session's notifications ----------------------------------------------

// Started and stopped with the session thread.
void startDesktopNotifications();
void stopDesktopNotifications();
// "You got a Message", titled "Velmo3D::Zizive", group "1", the default
// sound, with the sender id of the session settings.
void postTelegramNotification();
// The session's mailbox (tests read its counts).
NotificationMailbox& sessionNotifications();
