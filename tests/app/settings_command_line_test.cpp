// The program's settings from its command line and environment.
#include "app/settings_command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Runs parseProgramOptions over a table of command lines and environments and compares the result
// code, plus the host and port when the program is to run. Each row's variables live in a map that
// reaches the parser through a lookup function, so the process environment need not be touched.
// Rows that end in help or an error carry filler values for host and port, which are not compared.
struct OptionsCase {
  const char* what;
  std::vector<const char*> args;
  std::map<std::string, std::string> env;
  ProgramOptionsResult result;
  std::string host;
  int32_t port;
};

class ProgramOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ProgramOptionsTable, ParsesAsExpected) {
  const OptionsCase& c = GetParam();
  // Element 0 is the program name, so a row's own arguments start at index 1 as they do in main.
  std::vector<const char*> argv = {"velmo-collab"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // A name absent from the map gives nullptr, as getenv does for an unset variable. The returned
  // pointer stays valid because the map belongs to the test parameter, which outlives the call.
  const auto env = [&](const char* name) -> const char* {
    auto it = c.env.find(name);
    return it == c.env.end() ? nullptr : it->second.c_str();
  };
  ProgramOptions options;
  std::string error;
  EXPECT_EQ(parseProgramOptions(static_cast<int>(argv.size()), argv.data(), env, options, error),
            c.result)
      << c.what << ": " << error;
  if (c.result == ProgramOptionsResult::Run) {
    EXPECT_EQ(options.authHost, c.host) << c.what;
    EXPECT_EQ(options.authPort, c.port) << c.what;
  } else if (c.result == ProgramOptionsResult::Error) {
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

using R = ProgramOptionsResult;

// With both sources set, the row "command line wins" expects 6671 rather than 7000. A 0 from the
// environment is refused just as a bad argument is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOptionsTable,
    ::testing::Values(
        OptionsCase{"defaults", {}, {}, R::Run, "127.0.0.1", 6670},
        OptionsCase{"environment",
                    {},
                    {{"QV_AUTH_HOST", "auth.example.org"}, {"QV_AUTH_PORT", "7000"}},
                    R::Run,
                    "auth.example.org",
                    7000},
        OptionsCase{"command line wins",
                    {"--auth-host", "10.1.2.3", "--auth-port", "6671"},
                    {{"QV_AUTH_HOST", "auth.example.org"}, {"QV_AUTH_PORT", "7000"}},
                    R::Run,
                    "10.1.2.3",
                    6671},
        OptionsCase{"help", {"--help"}, {}, R::Help, "", 0},
        OptionsCase{"unknown option", {"--bogus"}, {}, R::Error, "", 0},
        OptionsCase{"missing value", {"--auth-port"}, {}, R::Error, "", 0},
        OptionsCase{"port out of range", {"--auth-port", "70000"}, {}, R::Error, "", 0},
        OptionsCase{"port not a number", {"--auth-port", "66x"}, {}, R::Error, "", 0},
        OptionsCase{"host with a blank", {"--auth-host", "a b"}, {}, R::Error, "", 0},
        OptionsCase{"bad port in the environment", {}, {{"QV_AUTH_PORT", "0"}}, R::Error, "", 0}));

}  // namespace
