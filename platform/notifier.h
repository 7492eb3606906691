// Desktop notifications: post one and take back the previous one of its
// group. On this desktop they go to the freedesktop notification service on
// the session bus (libnotify); where no such service answers, the null
// backend fails every post cleanly, so the program runs anywhere.
//
// Threads: a Notifier is used by one thread at a time (the program's
// notification worker); openNotifier and post may block on the bus for up
// to about a second each, so call them off any thread that must not wait.
#pragma once

#include <memory>
#include <string>

struct DesktopNotification {
  std::string title;
  std::string subtitle;  // shown after the title when not empty
  std::string message;
  // Notifications of one group replace each other.
  std::string group;
  // The application's reverse-domain identifier.
  std::string sender;
  // "default" for the desktop's default notification sound, "" for none,
  // else a sound name.
  std::string sound;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // "libnotify" or "null".
  virtual const char* backendName() const = 0;
  // Removes the delivered notification of the same group (printing the
  // time it was delivered), then shows this one. False when it could not
  // be shown.
  virtual bool post(const DesktopNotification& notification) = 0;
  // Removes the delivered notification of a group, if any.
  virtual void removeGroup(const std::string& group) = 0;
};

// The libnotify backend when a notification service owns its name on the
// session bus, else the null backend; why (when given) says which and why.
// appName names the application to the service.
std::unique_ptr<Notifier> openNotifier(const std::string& appName, std::string* why = nullptr);

// The backend that shows nothing.
std::unique_ptr<Notifier> makeNullNotifier();
