// ErrorSink: where the socket layer's diagnostics go.
#pragma once

#include <cstddef>

class ErrorSink {
 public:
  static constexpr size_t kMaxMessage = 1384;  // formatted message, NUL included
  static constexpr size_t kMaxText = 1700;     // message plus error number and text

  ErrorSink() = default;
  ErrorSink(const ErrorSink&) = default;
  ErrorSink& operator=(const ErrorSink&) = default;

  // Writes text to standard error in the perror form: the text, ": ", the
  // system text of the current errno, a newline. Leaves errno as it was.
  virtual void Report(int errorNumber, const char* text);
  // After Report, so that Report keeps the first slot of the table.
  virtual ~ErrorSink() = default;

  // Formats the message, then appends " [errno] : system text" (or only
  // " [errno]" when errno has no system text) and hands the result, with the
  // errno it was called with, to Report. errno is preserved for Report.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
