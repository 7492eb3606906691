/*
 * Turns the command line into a DevServerOptions in one left-to-right pass: an option takes the
 * argument after it, has it checked, and writes it straight into the caller's struct. A
 * single-valued option given twice keeps its last value, while --user and --world append. An error
 * or --help returns at once and leaves what was already stored, so the options are complete only
 * when the result is Run.
 */
#include "devserver/dev_server_args.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

// The whole text must be decimal digits: from_chars takes no leading space or sign here, and the
// ptr test refuses a tail, as in "80x". The value is parsed wider than a port so that 65536 is
// refused instead of wrapping to 0, which would ask for an ephemeral port. On failure out keeps
// its old value.
bool parsePort(std::string_view text, uint16_t& out) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value > 65535) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

const char* devServerUsage() {
  return "usage: devserver [--port P] [--host IPV4] [--wrap-key HEX64] [--user NAME:PASSWORD]...\n"
         "                 [--world NAME]... [--voice-clock-skew MS] [--mailbox DIR]\n";
}

DevServerArgsResult parseDevServerArgs(int argc, const char* const* argv, DevServerOptions& options,
                                       std::string& error) {
  bool keyGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--help" || arg == "-h") return DevServerArgsResult::Help;
    const bool takesValue = arg == "--port" || arg == "--host" || arg == "--wrap-key" ||
                            arg == "--user" || arg == "--world" || arg == "--voice-clock-skew" ||
                            arg == "--mailbox";
    if (!takesValue) {
      error = "unknown option " + std::string(arg);
      return DevServerArgsResult::Error;
    }
    // The next argument is taken as the value whatever it looks like, so "--port --host" fails as
    // a bad port number, not as a missing value.
    if (i + 1 >= argc || !argv[i + 1]) {
      error = std::string(arg) + " needs a value";
      return DevServerArgsResult::Error;
    }
    const std::string_view value = argv[++i];
    if (arg == "--port") {
      if (!parsePort(value, options.universePort)) {
        error = "--port needs a number from 0 to 65535";
        return DevServerArgsResult::Error;
      }
    } else if (arg == "--host") {
      // Only checks the form; the text itself is stored. The copy is needed because inet_pton
      // wants a terminated string.
      in_addr address{};
      if (inet_pton(AF_INET, std::string(value).c_str(), &address) != 1) {
        error = "--host needs an IPv4 address";
        return DevServerArgsResult::Error;
      }
      options.host = std::string(value);
    } else if (arg == "--wrap-key") {
      std::string why;
      if (!parseKeyWrapKey(value, options.wrapKey, why)) {
        error = "--wrap-key: " + why;
        return DevServerArgsResult::Error;
      }
      keyGiven = true;
    } else if (arg == "--voice-clock-skew") {
      int64_t skew = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), skew);
      // Within a day either way: a skew the clock arithmetic never strains.
      if (ec != std::errc() || ptr != value.data() + value.size() || skew < -86'400'000 ||
          skew > 86'400'000) {
        error = "--voice-clock-skew needs milliseconds within a day (-86400000 to 86400000)";
        return DevServerArgsResult::Error;
      }
      options.voiceClockSkewMs = skew;
    } else if (arg == "--mailbox") {
      options.mailboxDir = std::string(value);
    } else if (arg == "--world") {
      if (value.empty()) {
        error = "--world needs a name";
        return DevServerArgsResult::Error;
      }
      options.worlds.emplace_back(value);
    } else {  // --user
      // Splits at the first colon, so "ann:a:b" gives the name ann and the password a:b; an empty
      // password passes, an empty name does not.
      const size_t colon = value.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        error = "--user needs NAME:PASSWORD";
        return DevServerArgsResult::Error;
      }
      options.users.push_back(
          DevUser{std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))});
    }
  }
  // Waits until the whole line is read, since --wrap-key may come last.
  if (!keyGiven && !loadDefaultWrapKey(options.wrapKey, error)) return DevServerArgsResult::Error;
  return DevServerArgsResult::Run;
}
