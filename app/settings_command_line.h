// The program's own settings, from its command line and environment (the
// command line wins):
//
//   --auth-host HOST     QV_AUTH_HOST     authentication (universe) server; 127.0.0.1
//   --auth-port PORT     QV_AUTH_PORT     its port; 6670
//   --help
//
// The defaults are those of the bundled development server on this machine.
// (SDL's audio driver is the platform's; tests choose a headless one with
// QV_TEST_AUDIO_DRIVER, voip_client/audio_device.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct ProgramOptions {
  std::string authHost = "127.0.0.1";
  int32_t authPort = 6670;
};

enum class ProgramOptionsResult { Run, Help, Error };

// Reads the environment through getenv (tests pass their own) and then the
// arguments. Error leaves a one-line description in error.
ProgramOptionsResult parseProgramOptions(int argc, const char* const* argv,
                                         const std::function<const char*(const char*)>& getenv,
                                         ProgramOptions& options, std::string& error);

const char* programUsage();
