/*
 * Builds the program options from two sources that share one validator, apply. The environment is
 * read first and the arguments second, so an argument overwrites the variable's value. Parsing
 * ends at the first bad value, and options already set by then stay set. A bad variable is
 * therefore an error even when an argument would have replaced it or asks for help.
 */
#include "app/settings_command_line.h"

#include <charconv>
#include <string_view>

namespace {

// Accepts plain decimal digits filling the whole text, and leaves out alone on failure. "6670x"
// fails because parsing stops before the x, and "70000" fits the integer but exceeds 65535.
bool parsePort(std::string_view text, int32_t& out) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 1 || value > 65535) return false;
  out = value;
  return true;
}

// A host name or address as the resolver takes it: printable, no blanks.
bool plausibleHost(std::string_view text) {
  // 253 characters is the longest host name DNS allows in text form.
  if (text.empty() || text.size() > 253) return false;
  for (char c : text) {
    // Without the cast, bytes from 128 up would be negative where char is signed and be refused as
    // blanks. 127 is the delete character.
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return false;
  }
  return true;
}

// Takes the name without its dashes. Anything but "auth-host" is handled as the port, so callers
// must check names first.
bool apply(std::string_view name, std::string_view value, ProgramOptions& options,
           std::string& error) {
  if (name == "auth-host") {
    if (!plausibleHost(value)) {
      error = "the authentication host must be a host name or address";
      return false;
    }
    options.authHost = std::string(value);
  } else {  // auth-port
    if (!parsePort(value, options.authPort)) {
      error = "the authentication port must be a number from 1 to 65535";
      return false;
    }
  }
  return true;
}

}  // namespace

const char* programUsage() {
  return "usage: velmo-collab [--auth-host HOST] [--auth-port PORT]\n"
         "       (or QV_AUTH_HOST, QV_AUTH_PORT in the environment)\n";
}

ProgramOptionsResult parseProgramOptions(int argc, const char* const* argv,
                                         const std::function<const char*(const char*)>& getenv,
                                         ProgramOptions& options, std::string& error) {
  static constexpr std::pair<const char*, const char*> kEnvironment[] = {
      {"QV_AUTH_HOST", "auth-host"}, {"QV_AUTH_PORT", "auth-port"}};
  for (const auto& [variable, name] : kEnvironment) {
    const char* value = getenv ? getenv(variable) : nullptr;
    // A variable set to nothing counts as not set and keeps the default.
    if (value == nullptr || value[0] == '\0') continue;
    if (!apply(name, value, options, error)) {
      // The prefix shows that the bad value came from the environment and not from the command
      // line.
      error = std::string(variable) + ": " + error;
      return ProgramOptionsResult::Error;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help" || arg == "-h") return ProgramOptionsResult::Help;
    if (arg != "--auth-host" && arg != "--auth-port") {
      error = "unknown option " + std::string(arg);
      return ProgramOptionsResult::Error;
    }
    if (i + 1 >= argc || argv[i + 1] == nullptr) {
      error = std::string(arg) + " needs a value";
      return ProgramOptionsResult::Error;
    }
    // substr(2) turns "--auth-port" into "auth-port", the name apply expects. ++i steps over the
    // value so that the loop doesn't read it as an option.
    if (!apply(arg.substr(2), argv[++i], options, error)) return ProgramOptionsResult::Error;
  }
  return ProgramOptionsResult::Run;
}
