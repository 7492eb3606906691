/*
 * Checks from inside the process which signals are ignored and which are blocked, reading both
 * settings without changing them, then that a new thread starts with the same mask and that a
 * repeated initSignalPolicy leaves the result as it was.
 */
#include "net/signal_policy.h"

#include <pthread.h>
#include <csignal>

#include <thread>

#include <gtest/gtest.h>

namespace {

bool ignored(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

bool blockedHere(int signal) {
  sigset_t mask;
  // A null new set makes this a pure query; SIG_BLOCK is then disregarded.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// Set by the static initialiser, before main and before this test runs.
TEST(SignalPolicy, SetBeforeMain) {
  for (int signal : {SIGPIPE, SIGINT, SIGIO, SIGUSR1, SIGUSR2})
    EXPECT_TRUE(ignored(signal)) << signal;
  for (int signal : {SIGINT, SIGPIPE, SIGUSR1, SIGUSR2}) EXPECT_TRUE(blockedHere(signal)) << signal;
  // SIGIO differs from the other four: it is ignored but stays unblocked.
  EXPECT_FALSE(blockedHere(SIGIO));
}

TEST(SignalPolicy, LaterThreadsInheritTheMask) {
  bool pipeBlocked = false;
  bool usr1Blocked = false;
  std::thread worker([&] {
    pipeBlocked = blockedHere(SIGPIPE);
    usr1Blocked = blockedHere(SIGUSR1);
  });
  worker.join();
  EXPECT_TRUE(pipeBlocked);
  EXPECT_TRUE(usr1Blocked);
}

TEST(SignalPolicy, SettingAgainChangesNothing) {
  initSignalPolicy();
  EXPECT_TRUE(ignored(SIGPIPE));
  EXPECT_TRUE(blockedHere(SIGINT));
}

}  // namespace
