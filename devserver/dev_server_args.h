// Command line of the development server.
//
//   --port P              universe port (default 6670; 0 picks one)
//   --host A              IPv4 address to listen on (default 127.0.0.1)
//   --wrap-key HEX64      key-wrapping key (default: the build's development key)
//   --user NAME:PASSWORD  an account; repeatable
//   --world NAME          a world; repeatable (default: one world "RARidivur")
//   --voice-clock-skew MS the voice-cast clock's distance from the wall clock
//                         (default 1000)
//   --mailbox DIR         where the account requests' mail is written as files
//   --help
#pragma once

#include <string>

#include "devserver/dev_server.h"

enum class DevServerArgsResult { Run, Help, Error };

// Fills options (its key from the build default unless --wrap-key is given).
// Error leaves a description in error that never repeats a key or password.
DevServerArgsResult parseDevServerArgs(int argc, const char* const* argv, DevServerOptions& options,
                                       std::string& error);

const char* devServerUsage();
