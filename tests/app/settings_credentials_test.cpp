// CredentialKeeper: the password reaches the store from the keeper's own
// thread, and only when it changed.
#include "app/settings_credentials.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A store that records what it was given and on which thread, and can hold
// a write until released (a keyring prompting the user).
struct FakeStoreLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> stored;
  std::vector<std::thread::id> threads;
  bool hold = false;
  int entered = 0;  // store calls begun
  std::string held = "saved";
  CredentialResult loadResult = CredentialResult::Ok;
  CredentialResult storeResult = CredentialResult::Ok;
};

class FakeStore final : public CredentialStore {
 public:
  explicit FakeStore(FakeStoreLog& log) : log_(log) {}
  const char* backendName() const override { return "fake"; }
  CredentialResult store(std::string_view secret) override {
    std::unique_lock lock(log_.mutex);
    ++log_.entered;
    log_.changed.notify_all();
    log_.changed.wait(lock, [&] { return !log_.hold; });
    log_.stored.emplace_back(secret);
    log_.threads.push_back(std::this_thread::get_id());
    log_.changed.notify_all();
    return log_.storeResult;
  }
  CredentialResult load(std::string& secret) override {
    std::lock_guard lock(log_.mutex);
    secret = log_.loadResult == CredentialResult::Ok ? log_.held : "";
    return log_.loadResult;
  }
  CredentialResult erase() override { return CredentialResult::Ok; }

 private:
  FakeStoreLog& log_;
};

TEST(CredentialKeeper, WritesOnlyAChangedPasswordAndNeverOnTheCallersThread) {
  FakeStoreLog log;
  CredentialKeeper keeper(std::make_unique<FakeStore>(log));
  EXPECT_EQ(keeper.load(), "saved");
  keeper.save("saved");  // what the store holds already
  keeper.save("new one");
  keeper.save("new one");
  keeper.flush();
  keeper.save("new one");
  keeper.stop();
  ASSERT_EQ(log.stored, std::vector<std::string>{"new one"});
  EXPECT_NE(log.threads[0], std::this_thread::get_id());
  EXPECT_EQ(keeper.writes(), 1u);
}

TEST(CredentialKeeper, SaveDoesNotWaitForABlockedStoreAndTheNewestWins) {
  FakeStoreLog log;
  CredentialKeeper keeper(std::make_unique<FakeStore>(log));
  keeper.load();
  {
    std::lock_guard lock(log.mutex);
    log.hold = true;
  }
  keeper.save("one");
  {
    std::unique_lock lock(log.mutex);
    log.changed.wait(lock, [&] { return log.entered == 1; });
  }
  // The writer now waits inside the store; these return at once, and only
  // the newer of the two is still to be written.
  keeper.save("two");
  keeper.save("three");
  {
    std::lock_guard lock(log.mutex);
    log.hold = false;
  }
  log.changed.notify_all();
  keeper.stop();  // writes what was pending
  EXPECT_EQ(log.stored, (std::vector<std::string>{"one", "three"}));
}

TEST(CredentialKeeper, StoreWithoutAnEntryTakesTheFirstSaveOnceAndARefusalIsNotRetried) {
  FakeStoreLog log;
  log.loadResult = CredentialResult::Unavailable;
  log.storeResult = CredentialResult::Failed;
  CredentialKeeper keeper(std::make_unique<FakeStore>(log));
  EXPECT_EQ(keeper.load(), "");
  keeper.save("");
  keeper.flush();
  keeper.save("");
  keeper.save("");
  keeper.stop();
  EXPECT_EQ(log.stored.size(), 1u);
  EXPECT_EQ(keeper.failedWrites(), 1u);
}

TEST(CredentialKeeper, StopIsIdempotentAndSaveAfterStopWorks) {
  FakeStoreLog log;
  CredentialKeeper keeper(std::make_unique<FakeStore>(log));
  keeper.stop();
  keeper.stop();
  keeper.load();
  keeper.save("again");
  keeper.stop();
  keeper.stop();
  EXPECT_EQ(log.stored, std::vector<std::string>{"again"});
}

}  // namespace
