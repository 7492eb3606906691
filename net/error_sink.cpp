/*
 * Writes error messages to stderr together with the system's text for the current errno. Printf
 * formats its message, adds the number and hands the line to Report; both leave errno as they
 * found it, so a caller can log first and act on the error afterwards.
 */
#include "net/error_sink.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The system text of an error number, or null when it has none (glibc's
// strerrordesc_np, which is thread-safe, unlike strerror).
const char* systemText(int errorNumber) {
  return strerrordesc_np(errorNumber);
}

}  // namespace

// The number comes from errno, not from the unused argument, so errno must still hold the error on
// entry.
void ErrorSink::Report(int /*errorNumber*/, const char* text) {
  const int saved = errno;
  char unknown[32];
  const char* description = systemText(saved);
  if (description == nullptr) {
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", saved);
    description = unknown;
  }
  if (text != nullptr && text[0] != '\0') {
    std::fprintf(stderr, "%s: %s\n", text, description);
  } else {
    std::fprintf(stderr, "%s\n", description);
  }
  errno = saved;
}

void ErrorSink::Printf(const char* format, ...) {
  const int remembered = errno;

  char message[kMaxMessage];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  char text[kMaxText];
  const char* description = remembered != 0 ? systemText(remembered) : nullptr;
  if (description != nullptr) {
    std::snprintf(text, sizeof text, "%s [%d] : %s", message, remembered, description);
  } else {
    std::snprintf(text, sizeof text, "%s [%d]", message, remembered);
  }

  // Formatting may have changed errno, and Report reads the error from there.
  errno = remembered;
  Report(remembered, text);
  errno = remembered;
}
