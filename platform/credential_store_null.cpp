// The credential store of a desktop without one: keeps nothing.
#include <string.h>

#include "platform/credential_store.h"

namespace {

class NullCredentialStore final : public CredentialStore {
 public:
  const char* backendName() const override { return "null"; }
  CredentialResult store(std::string_view) override { return CredentialResult::Unavailable; }
  CredentialResult load(std::string& secret) override {
    wipeSecret(secret);
    return CredentialResult::Unavailable;
  }
  CredentialResult erase() override { return CredentialResult::Unavailable; }
};

}  // namespace

std::unique_ptr<CredentialStore> makeNullCredentialStore() {
  return std::make_unique<NullCredentialStore>();
}

void wipeSecret(std::string& secret) {
  // Bytes past the size may still hold an older, longer secret.
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}
