/*
 * Checks how ErrorSink turns a formatted message and errno into one line of text. Printf cuts the
 * message, appends the error number and, for a known error, its description, then hands the result
 * to the virtual Report, which Capture overrides to record it. The base Report writes to stderr
 * instead, and errno must come through both unchanged.
 */
#include "net/error_sink.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Capture : public ErrorSink {
 public:
  void Report(int errorNumber, const char* text) override {
    numbers.push_back(errorNumber);
    texts.emplace_back(text);
    // Read inside the callback, to show that formatting has not disturbed errno before Report
    // runs.
    errnoSeen.push_back(errno);
  }
  std::vector<int> numbers;
  std::vector<std::string> texts;
  std::vector<int> errnoSeen;
};

struct PrintfCase {
  int error;
  const char* text;
};

class PrintfForms : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfForms, AppendTheErrorNumberAndItsText) {
  Capture sink;
  errno = GetParam().error;
  sink.Printf("step %s %d", "x", 7);
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0], GetParam().text);
  EXPECT_EQ(sink.numbers[0], GetParam().error);
  EXPECT_EQ(sink.errnoSeen[0], GetParam().error);
  EXPECT_EQ(errno, GetParam().error);
}

// The numbers and descriptions are those of Linux. Errors 0 and 9999 get the number alone.
INSTANTIATE_TEST_SUITE_P(
    Errors, PrintfForms,
    ::testing::Values(PrintfCase{0, "step x 7 [0]"},
                      PrintfCase{ECONNRESET, "step x 7 [104] : Connection reset by peer"},
                      PrintfCase{ENOTSOCK, "step x 7 [88] : Socket operation on non-socket"},
                      PrintfCase{ESHUTDOWN,
                                 "step x 7 [108] : Cannot send after transport endpoint shutdown"},
                      PrintfCase{9999, "step x 7 [9999]"}));

TEST(Printf, BoundsTheMessageAndTheText) {
  Capture sink;
  errno = EPIPE;
  const std::string huge(5000, 'a');
  sink.Printf("%s", huge.c_str());
  ASSERT_EQ(sink.texts.size(), 1u);
  // The message is cut to 1383 characters, then the suffix is added.
  EXPECT_EQ(sink.texts[0], std::string(ErrorSink::kMaxMessage - 1, 'a') + " [32] : Broken pipe");
  EXPECT_LT(sink.texts[0].size(), ErrorSink::kMaxText);
}

TEST(Report, WritesThePerrorForm) {
  ErrorSink sink;
  ::testing::internal::CaptureStderr();
  errno = EPIPE;
  // The text already ends with the description, and the perror form adds it again, hence "Broken
  // pipe" twice.
  sink.Report(EPIPE, "TCP::Connect::socket [32] [32] : Broken pipe");
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "TCP::Connect::socket [32] [32] : Broken pipe: Broken pipe\n");
}

}  // namespace
