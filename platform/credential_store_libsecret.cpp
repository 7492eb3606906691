// The credential store on the freedesktop secret service (libsecret).
//
// Sections: bus check, store, opening.
//
// The entry is one item of the default collection with the attribute
// "application" = entry; its secret is the password as text. libsecret's
// synchronous calls run the D-Bus exchange on GLib's own worker thread and
// wait for it, so they may be called from any one thread.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/credential_store.h"

namespace {

const SecretSchema* passwordSchema() {
  static const SecretSchema schema = {
      "com.velmo3d.collab.Password",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// The message of a GError, freed; no secret ever travels in one.
std::string takeError(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "?";
  if (error != nullptr) g_error_free(error);
  return text;
}

// ===== bus check =====

// GLib would otherwise start a bus of its own (dbus-launch) when none is
// named, leaving a daemon behind the program.
bool sessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool busAnswersFor(GDBusConnection* bus, const char* method, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      name != nullptr ? g_variant_new("(s)", name) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  bool found = false;
  if (name != nullptr) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned != FALSE;
  } else {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* each = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &each)) {
      found = g_strcmp0(each, "org.freedesktop.secrets") == 0;
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

// ===== store =====

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string_view entry) : m_entry(entry) {}
  // libsecret keeps its service proxy, and with it the bus connection, in a
  // process-wide cache; dropping it lets a later store meet a new bus.
  ~SecretServiceStore() override { secret_service_disconnect(); }

  const char* backendName() const override { return "secret-service"; }

  CredentialResult store(std::string_view secret) override {
    std::string text(secret);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT,
                                                   "Velmo3D collab login", text.c_str(), nullptr,
                                                   &error, "application", m_entry.c_str(), nullptr);
    wipeSecret(text);
    return finish(ok != FALSE, error);
  }

  CredentialResult load(std::string& secret) override {
    wipeSecret(secret);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(passwordSchema(), nullptr, &error, "application",
                                               m_entry.c_str(), nullptr);
    if (found == nullptr) {
      return error == nullptr ? CredentialResult::NotFound : finish(false, error);
    }
    secret = found;
    secret_password_free(found);  // wipes its copy
    return CredentialResult::Ok;
  }

  CredentialResult erase() override {
    GError* error = nullptr;
    secret_password_clear_sync(passwordSchema(), nullptr, &error, "application", m_entry.c_str(),
                               nullptr);
    return finish(error == nullptr, error);
  }

 private:
  static CredentialResult finish(bool ok, GError* error) {
    if (ok && error == nullptr) return CredentialResult::Ok;
    const bool gone = error != nullptr && error->domain == G_DBUS_ERROR &&
                      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                       error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    takeError(error);
    return gone ? CredentialResult::Unavailable : CredentialResult::Failed;
  }

  std::string m_entry;
};

}  // namespace

// ===== opening =====

std::unique_ptr<CredentialStore> openSecretServiceStore(std::string_view entry, std::string& why) {
  if (!sessionBusNamed()) {
    why = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    why = "session bus: " + takeError(error);
    return nullptr;
  }
  const bool present = busAnswersFor(bus, "NameHasOwner", "org.freedesktop.secrets") ||
                       busAnswersFor(bus, "ListActivatableNames", nullptr);
  g_object_unref(bus);
  if (!present) {
    why = "no secret service on the session bus";
    return nullptr;
  }
  why = "secret service";
  return std::make_unique<SecretServiceStore>(entry);
}

std::unique_ptr<CredentialStore> openCredentialStore(std::string_view entry, std::string* why) {
  std::string reason;
  std::unique_ptr<CredentialStore> store = openSecretServiceStore(entry, reason);
  if (!store) store = makeNullCredentialStore();
  if (why != nullptr) *why = reason;
  return store;
}
