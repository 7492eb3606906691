// The libnotify notification backend, and the choice between it and the
// null backend.
//
// A notification service is used only when one owns its name on the session
// bus: the probe asks the bus without starting anything, because a bus with
// no running service would otherwise try to activate one and leave the
// caller waiting for the activation's time-out.
#include <gio/gio.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/notifier.h"

namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr int kProbeTimeoutMs = 1000;
// The freedesktop sound theme's name for an incoming message.
constexpr const char* kDefaultSoundName = "message-new-instant";

// A session bus this process can reach without launching one: its address
// in the environment, or the user's bus socket. GIO would otherwise start a
// bus of its own (autolaunch) just to show a notification.
bool sessionBusConfigured(std::string& why) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
  }
  why = "no session bus";
  return false;
}

bool serviceRunning(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    why = std::string("session bus not reachable: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kProbeTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    why = std::string("bus did not answer: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) why = std::string("no ") + kServiceName + " on the session bus";
  return owned == TRUE;
}

// The delivered notification of one group.
struct Delivered {
  NotifyNotification* notification = nullptr;
  std::time_t at = 0;
};

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier() = default;
  ~LibnotifyNotifier() override {
    for (auto& [group, delivered] : delivered_) g_object_unref(delivered.notification);
    delivered_.clear();
    notify_uninit();
  }
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  const char* backendName() const override { return "libnotify"; }

  bool post(const DesktopNotification& n) override {
    removeGroup(n.group);
    const std::string body = n.subtitle.empty() ? n.message : n.subtitle + "\n" + n.message;
    NotifyNotification* notification =
        notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    if (notification == nullptr) return false;
    notify_notification_set_category(notification, "im.received");
    if (!n.sender.empty()) {
      notify_notification_set_hint(notification, "desktop-entry",
                                   g_variant_new_string(n.sender.c_str()));
    }
    if (!n.sound.empty()) {
      const char* sound = n.sound == "default" ? kDefaultSoundName : n.sound.c_str();
      notify_notification_set_hint(notification, "sound-name", g_variant_new_string(sound));
    }
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      if (error) g_error_free(error);
      g_object_unref(notification);
      return false;
    }
    delivered_[n.group] = Delivered{notification, std::time(nullptr)};
    return true;
  }

  void removeGroup(const std::string& group) override {
    auto it = delivered_.find(group);
    if (it == delivered_.end()) return;
    char when[64] = "?";
    std::tm local{};
    if (localtime_r(&it->second.at, &local) != nullptr) {
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
    }
    std::printf("* Removing previously sent notification, which was sent on: %s\n", when);
    std::fflush(stdout);
    GError* error = nullptr;
    // Already closed by the user or the service: nothing more to take back.
    if (!notify_notification_close(it->second.notification, &error) && error) {
      g_error_free(error);
    }
    g_object_unref(it->second.notification);
    delivered_.erase(it);
  }

 private:
  std::map<std::string, Delivered> delivered_;
};

}  // namespace

std::unique_ptr<Notifier> openNotifier(const std::string& appName, std::string* why) {
  std::string reason;
  if (!sessionBusConfigured(reason) || !serviceRunning(reason)) {
    if (why) *why = reason;
    return makeNullNotifier();
  }
  if (!notify_init(appName.c_str())) {
    if (why) *why = "libnotify did not start";
    return makeNullNotifier();
  }
  if (why) *why = "notification service on the session bus";
  return std::make_unique<LibnotifyNotifier>();
}
