#include "net/signal_policy.h"

#include <csignal>
#include <initializer_list>

#include <pthread.h>

void initSignalPolicy() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGPIPE, SIGINT, SIGIO, SIGUSR1, SIGUSR2}) sigaction(signal, &ignore, nullptr);

  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGPIPE, SIGUSR1, SIGUSR2}) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

namespace {

// Runs during static initialisation of any program that links the socket
// layer (sock.cpp refers to initSignalPolicy so this file is always linked).
[[maybe_unused]] const bool signalPolicyInstalled = (initSignalPolicy(), true);

}  // namespace
