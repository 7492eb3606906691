// The desktop's store for secrets, holding the saved login password under
// one entry.
//
// Backends: the freedesktop secret service through libsecret
// (credential_store_libsecret.cpp; gnome-keyring, KWallet and others speak
// it), and a null backend (credential_store_null.cpp) that keeps nothing and
// answers Unavailable, for a desktop without a session bus or secret service.
//
// Threads: a store object may be used from one thread at a time. Every
// operation blocks for as long as the service takes (an unlock prompt can
// take minutes), so the program writes from a thread of its own and reads
// once at start-up. No operation ever logs or prints a secret.
#pragma once

#include <memory>
#include <string>
#include <string_view>

enum class CredentialResult {
  Ok,
  NotFound,     // load: the store answers but holds no entry
  Unavailable,  // no store: the null backend, or the service went away
  Failed,       // the service refused (locked, dismissed prompt, error)
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // "secret-service" or "null".
  virtual const char* backendName() const = 0;
  // Replaces the entry's secret (an empty one included).
  virtual CredentialResult store(std::string_view secret) = 0;
  // The entry's secret into secret; emptied on any result but Ok.
  virtual CredentialResult load(std::string& secret) = 0;
  // Removes the entry; Ok also when there was none.
  virtual CredentialResult erase() = 0;
};

// The entry the program keeps its password under.
inline constexpr const char* kCredentialEntry = "velmo3d-collab";

// The secret service when one answers on the session bus (or can be started
// by it), else the null backend. Never starts a session bus of its own: with
// no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus, the null backend.
// why (when given) says which was chosen and why, without secrets.
std::unique_ptr<CredentialStore> openCredentialStore(std::string_view entry,
                                                     std::string* why = nullptr);

// The secret-service backend, or null (with why) when no service answers.
std::unique_ptr<CredentialStore> openSecretServiceStore(std::string_view entry, std::string& why);

std::unique_ptr<CredentialStore> makeNullCredentialStore();

// Overwrites a string's bytes before it is cleared, so a secret does not
// linger in freed memory.
void wipeSecret(std::string& secret);
