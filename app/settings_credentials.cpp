#include "app/settings_credentials.h"

#include <pthread.h>

CredentialKeeper::CredentialKeeper(std::unique_ptr<CredentialStore> store)
    : store_(store ? std::move(store) : makeNullCredentialStore()) {}

CredentialKeeper::~CredentialKeeper() {
  stop();
  wipeSecret(latest_);
}

std::string CredentialKeeper::load() {
  std::string secret;
  const CredentialResult result = store_->load(secret);
  std::lock_guard lock(mutex_);
  // NotFound: the store holds nothing, which an empty password equals.
  latestValid_ = result == CredentialResult::Ok || result == CredentialResult::NotFound;
  wipeSecret(latest_);
  if (latestValid_) latest_ = secret;
  return secret;
}

void CredentialKeeper::save(const std::string& password) {
  std::lock_guard lock(mutex_);
  if (latestValid_ && password == latest_) return;
  wipeSecret(latest_);
  latest_ = password;
  latestValid_ = true;
  wipeSecret(pending_);
  pending_ = password;
  hasPending_ = true;
  if (!writer_.joinable()) {
    stopping_ = false;
    writer_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void CredentialKeeper::run() {
  pthread_setname_np(pthread_self(), "credentialSave");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return hasPending_ || stopping_; });
    if (!hasPending_) break;  // stopping with nothing left
    std::string secret = std::move(pending_);
    pending_.clear();
    hasPending_ = false;
    writing_ = true;
    lock.unlock();
    const CredentialResult result = store_->store(secret);
    lock.lock();
    writing_ = false;
    ++writes_;
    // A refused write is not retried until the password changes again: a
    // store that prompts would otherwise prompt at every settings change.
    if (result != CredentialResult::Ok) ++failedWrites_;
    wipeSecret(secret);
    idle_.notify_all();
  }
  idle_.notify_all();
}

void CredentialKeeper::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !hasPending_ && !writing_; });
}

void CredentialKeeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

uint64_t CredentialKeeper::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

uint64_t CredentialKeeper::failedWrites() const {
  std::lock_guard lock(mutex_);
  return failedWrites_;
}
