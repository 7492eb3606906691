/*
 * Runs other programs for the tests with fork and exec. The one piece of state is pid_: above zero
 * it names a child not yet reaped, and -1 means idle. start() forks, learns through a pipe whether
 * the exec worked, then feeds standard input; wait(), running() and stop() reap an ended child and
 * set pid_ back to -1, so that a reaped pid is not signalled later. runProgram() joins these with
 * a second pipe and a deadline to collect output.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// The result points into texts, so the strings must stay unchanged until the exec. The closing
// null marks the end of the array for execvpe.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // End the child held so far, or its pid would be overwritten and it would never be reaped.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error) {
  return start(argv, error, Options{});
}

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error,
                         const Options& options) {
  const auto& extraEnv = options.extraEnv;
  const int keepFd = options.keepFd;
  const std::string& stdinText = options.stdinText;
  const std::string& logPath = options.logPath;
  stop();
  if (argv.empty()) {
    error = "no program";
    return false;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& extra : extraEnv) {
    // The '=' stays in the name, so "HOME=/x" removes an inherited "HOME=..." but not
    // "HOMEPAGE=...".
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(extra);
  }
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  auto argp = pointers(args);
  auto envp = pointers(env);

  int in[2] = {-1, -1};
  if (!stdinText.empty() && pipe2(in, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const int out = options.outFd >= 0 ? fcntl(options.outFd, F_DUPFD_CLOEXEC, 0)
                  : logPath.empty()
                      ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                      : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Closed by a successful exec; a failed one writes its errno first. Read
  // before returning, so that the child runs the program (its name, its
  // process image) by the time start() reports it started.
  int execStatus[2] = {-1, -1};
  if (pipe2(execStatus, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(execStatus[0]);
    close(execStatus[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    // dup2 copies do not carry close-on-exec, so these reach the program while the originals
    // close.
    if (in[0] >= 0) dup2(in[0], 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Cleared in the child only; in the parent the descriptor still stays out of other children.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    // A signal mask and ignored signals survive exec. With SIGTERM blocked by the starting thread,
    // stop() would have to wait out its grace and kill.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execvpe(argp[0], argp.data(), envp.data());
    const int failure = errno;
    (void)!write(execStatus[1], &failure, sizeof failure);
    _exit(127);
  }
  if (out >= 0) close(out);
  // While the parent held this end, the read below would never see the end of the pipe after a
  // successful exec.
  close(execStatus[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = read(execStatus[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(execStatus[0]);
  pid_ = pid;
  // A whole int means the exec failed; zero bytes mean it closed the pipe by succeeding.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    error = "exec " + argv[0] + ": " + std::strerror(failure);
    if (in[0] >= 0) close(in[0]);
    if (in[1] >= 0) close(in[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  if (in[0] >= 0) {
    close(in[0]);
    const char* p = stdinText.data();
    size_t left = stdinText.size();
    while (left > 0) {
      const ssize_t n = write(in[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(in[1]);
  }
  return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // wait() returns -1 for a time-out and for a waitpid error, but only the time-out leaves pid_
  // set.
  if (wait(grace) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // An end by signal is reported the way shells do: SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // The status is dropped here, so a wait() after this returns -1.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool readLineFrom(int fd, std::string& line, std::chrono::milliseconds timeout) {
  line.clear();
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c = 0;
    // One byte at a time, so that whatever follows the newline stays in fd for the next reader.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Input that ends after "abc" without a newline still counts as the line "abc".
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

int runProgram(const std::vector<std::string>& argv, std::string* output,
               std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  ChildProcess child;
  std::string error;
  ChildProcess::Options options;
  options.outFd = fds[1];
  const bool started = child.start(argv, error, options);
  // The read below sees the end of the output only once no write end is open here.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return -1;
  }
  const auto end = Clock::now() + timeout;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  // The exit shares the deadline: if output ended after 3 s of 10, about 7 s remain.
  const int status = child.wait(std::max(left, std::chrono::milliseconds(1)));
  if (status == -1) child.stop();
  if (output) *output = text;
  return status;
}

}  // namespace test_support
