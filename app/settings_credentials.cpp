/*
 * Passes changed passwords from the caller to a writer thread through a single slot, m_pending
 * with its flag m_hasPending. save fills the slot and starts or wakes run, which empties it and
 * calls the store with the lock released. Call load before the first save: it sets the known
 * password that save compares with, and without it the first save is queued whatever it holds.
 */
#include "app/settings_credentials.h"

#include <pthread.h>

CredentialKeeper::CredentialKeeper(std::unique_ptr<CredentialStore> store)
    : m_store(store ? std::move(store) : makeNullCredentialStore()) {}

// The thread must be joined before the members go, since destroying a joinable std::thread ends
// the program.
CredentialKeeper::~CredentialKeeper() {
  stop();
  wipeSecret(m_latest);
}

std::string CredentialKeeper::load() {
  std::string secret;
  // Read before taking the lock, because the store may block.
  const CredentialResult result = m_store->load(secret);
  std::lock_guard lock(m_mutex);
  // NotFound: the store holds nothing, which an empty password equals.
  m_latestValid = result == CredentialResult::Ok || result == CredentialResult::NotFound;
  wipeSecret(m_latest);
  if (m_latestValid) m_latest = secret;
  return secret;
}

void CredentialKeeper::save(const std::string& password) {
  std::lock_guard lock(m_mutex);
  // Compares with the newest password handed over, written or not. After saves of A and then B,
  // another A is queued again.
  if (m_latestValid && password == m_latest) return;
  wipeSecret(m_latest);
  m_latest = password;
  m_latestValid = true;
  wipeSecret(m_pending);
  m_pending = password;
  m_hasPending = true;
  // Not joinable means not started yet or already joined by stop. The new thread waits for m_mutex
  // until save returns.
  if (!m_writer.joinable()) {
    m_stopping = false;
    m_writer = std::thread([this] { run(); });
  }
  m_wake.notify_one();
}

void CredentialKeeper::run() {
  pthread_setname_np(pthread_self(), "credentialSave");
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_hasPending || m_stopping; });
    // The slot is tested, not m_stopping, so a password queued just before stop is still written.
    if (!m_hasPending) break;  // stopping with nothing left
    std::string secret = std::move(m_pending);
    m_pending.clear();
    // A separate flag is needed because an empty password is also a value to store.
    m_hasPending = false;
    // Tells flush that an empty slot doesn't yet mean the work is done.
    m_writing = true;
    lock.unlock();
    const CredentialResult result = m_store->store(secret);
    lock.lock();
    m_writing = false;
    ++m_writes;
    // A refused write is not retried until the password changes again: a
    // store that prompts would otherwise prompt at every settings change.
    if (result != CredentialResult::Ok) ++m_failedWrites;
    wipeSecret(secret);
    m_idle.notify_all();
  }
  m_idle.notify_all();
}

void CredentialKeeper::flush() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return !m_hasPending && !m_writing; });
}

void CredentialKeeper::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  // Joined without the lock, which run needs in order to finish.
  if (m_writer.joinable()) m_writer.join();
  std::lock_guard lock(m_mutex);
  m_stopping = false;
}

uint64_t CredentialKeeper::writes() const {
  std::lock_guard lock(m_mutex);
  return m_writes;
}

uint64_t CredentialKeeper::failedWrites() const {
  std::lock_guard lock(m_mutex);
  return m_failedWrites;
}
