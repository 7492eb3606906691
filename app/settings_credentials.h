// CredentialKeeper: the saved login password between the settings writer
// and the desktop's credential store.
//
// The store may block for seconds (a D-Bus round trip, an unlock prompt), so
// the user-interface thread never writes it: save() only hands a changed
// password to the keeper's writer thread and returns. A save with the
// password the store already holds (read at start-up or written before)
// hands nothing over. Only the newest pending password is kept; an older
// one not yet written is dropped, since the newer replaces it anyway.
//
// Threads: load, save, stop and the counters from the user-interface thread;
// the writer thread ("credentialSave") runs the store's writes. One lock
// (m_mutex) guards the pending password and the known one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/credential_store.h"

class CredentialKeeper {
 public:
  explicit CredentialKeeper(std::unique_ptr<CredentialStore> store);
  ~CredentialKeeper();
  CredentialKeeper(const CredentialKeeper&) = delete;
  CredentialKeeper& operator=(const CredentialKeeper&) = delete;

  // Reads the store (blocking; at start-up). The password, or empty when the
  // store has none or refuses.
  std::string load();
  // Queues password for the store unless the store already holds it.
  void save(const std::string& password);
  // Writes what is still pending, then ends the writer thread. Idempotent;
  // a later save starts the thread again.
  void stop();
  // Waits until nothing is pending or being written (tests).
  void flush();

  const char* backendName() const { return m_store->backendName(); }
  // Writes handed to the store so far, and those it refused.
  uint64_t writes() const;
  uint64_t failedWrites() const;

 private:
  void run();

  std::unique_ptr<CredentialStore> m_store;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::thread m_writer;
  // What the store holds once the pending and running writes are done (or
  // was last asked to hold); not valid before a successful load.
  std::string m_latest;
  bool m_latestValid = false;
  std::string m_pending;
  bool m_hasPending = false;
  bool m_writing = false;
  bool m_stopping = false;
  uint64_t m_writes = 0;
  uint64_t m_failedWrites = 0;
};
