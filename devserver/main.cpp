// The development server program: plays the universe, world, transfer and
// voice-cast servers on one host until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>

#include "devserver/account_requests.h"
#include "devserver/dev_server.h"
#include "devserver/dev_server_args.h"
#include "devserver/login_roles.h"
#include "devserver/social_roles.h"

int main(int argc, char** argv) {
  DevServerOptions options;
  std::string error;
  switch (parseDevServerArgs(argc, argv, options, error)) {
    case DevServerArgsResult::Help:
      std::fputs(devServerUsage(), stdout);
      return 0;
    case DevServerArgsResult::Error:
      std::fprintf(stderr, "devserver: %s\n%s", error.c_str(), devServerUsage());
      return 2;
    case DevServerArgsResult::Run:
      break;
  }

  // Blocked before the loop thread starts, so only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  DevServer server(options);
  std::shared_ptr<LoginRoles> roles = installLoginRoles(server, options.users, options.worlds);
  installSocialRoles(server, roles);
  AccountRequestOptions accounts;
  accounts.mailboxDir = options.mailboxDir;
  installAccountRequests(server, roles, accounts);
  if (!server.start(error)) {
    std::fprintf(stderr, "devserver: %s\n", error.c_str());
    return 1;
  }
  int received = 0;
  sigwait(&stopSignals, &received);
  std::fprintf(stderr, "devserver: stopping\n");
  server.stop();
  return 0;
}
