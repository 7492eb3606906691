// A program started by a test (a display server, a bus, a second client),
// stopped and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  struct Options {
    std::vector<std::string> extraEnv;  // "NAME=value", replacing the inherited one
    int keepFd = -1;                     // stays open in the child
    std::string stdinText;               // written to standard input, which then closes
    std::string logPath;                 // standard output and error appended here...
    int outFd = -1;                      // ...or sent here; else to /dev/null
  };

  // Starts argv[0] (looked up on PATH) in its own process group with the
  // current environment changed by options. False (and error) when the
  // program cannot be started.
  bool start(const std::vector<std::string>& argv, std::string& error);
  bool start(const std::vector<std::string>& argv, std::string& error, const Options& options);

  // SIGTERM, then SIGKILL after grace; reaps the child. Harmless when idle.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // Waits for the child to end by itself; its exit status, or -1 on time-out
  // (the child is then left running).
  int wait(std::chrono::milliseconds timeout);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end and returns its exit status (-1 when it could not
// start or outlived timeout); its standard output goes to output when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Reads one line from fd within timeout; false on time-out, error or end.
bool readLineFrom(int fd, std::string& line, std::chrono::milliseconds timeout);

}  // namespace test_support
