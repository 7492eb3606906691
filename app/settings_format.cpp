// Sections: scrambled hex, colour, levels, writer, reader.
#include "app/settings_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Returns -1 for anything but a hex digit, so that callers can tell a bad character from the digit
// 0. Capitals are accepted too, although scrambleHex writes lower case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The range is settled before the cast, since converting a float that does not fit uint8_t is
// undefined. The product is truncated, not rounded: 0.5 gives 127.5 and so 127.
uint8_t channelByte(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 255;
  return static_cast<uint8_t>(value * 255.0f);
}

// One decimal, always with a point, whatever the process locale.
void appendLevel(std::string& out, float level) {
  // Callers pass sanitised levels, so the text is about three characters long and the buffer has
  // room to spare.
  char buffer[16];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, level, std::chars_format::fixed, 1);
  // to_chars writes no terminator, so the length comes from end. On an error the range is empty
  // and nothing is appended.
  out.append(buffer, ec == std::errc() ? end : buffer);
}

// A decimal number after optional blanks and a plus sign; NaN when there is
// none, so that the caller's fallback applies.
float readLevel(std::string_view text) {
  // from_chars skips no blanks and takes no plus sign, so both are stepped over by hand.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  float value = NAN;
  const char* begin = text.data() + i;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // from_chars leaves value untouched here, so an infinity with the text's sign stands in.
  // sanitizeLevel then limits it: "1e99" ends as 1 and "-1e99" as 0.
  if (ec == std::errc::result_out_of_range) {
    return begin < end && *begin == '-' ? -INFINITY : INFINITY;
  }
  // Text after the number is ignored, so "0.5x" reads as 0.5.
  return ec == std::errc() ? value : NAN;
}

// Up to 8 hex digits after optional blanks; false when there is none.
bool readHexWord(std::string_view text, uint32_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint32_t value = 0;
  int digits = 0;
  // Eight digits fill the 32 bits exactly, so the shift never pushes a digit out. A shorter word
  // is right-aligned: "1f" gives 0x1F.
  for (; i < text.size() && digits < 8; ++i, ++digits) {
    const int v = hexValue(text[i]);
    if (v < 0) break;
    value = value << 4 | static_cast<uint32_t>(v);
  }
  // out stays as it was, which lets parseUserSettings keep its default background.
  if (digits == 0) return false;
  out = value;
  return true;
}

}  // namespace

// ===== scrambled hex =====

std::string scrambleHex(std::string_view text, size_t maxBytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  text = text.substr(0, std::min(text.size(), maxBytes));
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // The inner cast keeps bytes from 0x80 up from turning negative where char is signed; the
    // outer one takes the sum mod 256. "ab" becomes "6169": 0x61 + 0, then 0x62 + 7.
    const uint8_t byte = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + kScrambleStep * i);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string unscrambleHex(std::string_view digits, size_t maxBytes) {
  // Rounding down here is what drops an odd last digit and keeps 2 * i + 1 inside digits.
  const size_t bytes = std::min(digits.size() / 2, maxBytes);
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    const int high = hexValue(digits[2 * i]);
    const int low = hexValue(digits[2 * i + 1]);
    int value = 0;
    // A bad second character leaves the first digit as the whole value: "4g" gives 4, while "g4"
    // gives 0.
    if (high >= 0) value = low >= 0 ? high * 16 + low : high;
    // The difference may be negative, and the cast wraps it back into a byte. At i = 40 the letter
    // 'a' (97) is stored as 377 mod 256 = 121, and 121 - 280 = -159 wraps to 97.
    const uint8_t byte = static_cast<uint8_t>(value - kScrambleStep * static_cast<int>(i));
    // The test is on the decoded byte, not on the digits: "00" ends the text at i = 0, but "07"
    // does at i = 1.
    if (byte == 0) break;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// ===== colour =====

uint32_t packBackgroundColor(const float rgba[4]) {
  // rgba[3] is not read; the top byte is fixed at FF, the value unpackBackgroundColor insists on.
  // Red 1, green 0.5 and blue 0 pack to 0xFF007FFF.
  return 0xFF000000u | static_cast<uint32_t>(channelByte(rgba[2])) << 16 |
         static_cast<uint32_t>(channelByte(rgba[1])) << 8 | channelByte(rgba[0]);
}

bool unpackBackgroundColor(uint32_t packed, float rgba[4]) {
  if ((packed >> 24) != 0xFF) return false;
  rgba[0] = static_cast<float>(packed & 0xFF) / 255.0f;
  rgba[1] = static_cast<float>((packed >> 8) & 0xFF) / 255.0f;
  rgba[2] = static_cast<float>((packed >> 16) & 0xFF) / 255.0f;
  rgba[3] = 1.0f;
  return true;
}

// ===== levels =====

float sanitizeLevel(float value, float fallback) {
  // NaN has to be caught first: its comparisons are all false, so clamp would hand it back.
  // Infinities go on to clamp and become 0 or 1.
  if (std::isnan(value)) return fallback;
  return std::clamp(value, 0.0f, 1.0f);
}

// ===== writer =====

std::string formatUserSettings(const UserSettings& s) {
  std::string out;
  // The write limits keep the whole text to about 750 bytes, so it fits this reservation and stays
  // well under kSettingsReadLimit.
  out.reserve(1024);
  out += "name=";
  out += scrambleHex(s.name, kSettingsNameWrite);
  // The password is kept by the credential store, never here.
  out += "\nauth=\nbkgColor=";
  // Eight digits and the terminator.
  char color[9];
  std::snprintf(color, sizeof color, "%08x", static_cast<unsigned>(s.backgroundColor));
  out += color;
  out += "\naudio_in=";
  out += scrambleHex(s.captureDevice, kSettingsDeviceBytes);
  out += "\naudio_in_lvl=";
  appendLevel(out, sanitizeLevel(s.inputLevel, kDefaultDeviceLevel));
  out += "\naudio_out=";
  out += scrambleHex(s.playbackDevice, kSettingsDeviceBytes);
  out += "\naudio_out_lvl=";
  appendLevel(out, sanitizeLevel(s.outputLevel, kDefaultDeviceLevel));
  out += "\naudio_mix_lvl=";
  appendLevel(out, sanitizeLevel(s.mixLevel, kDefaultMixLevel));
  out += "\n";
  return out;
}

// ===== reader =====

UserSettings parseUserSettings(std::string_view text, uint32_t defaultBackground) {
  UserSettings s;
  s.backgroundColor = defaultBackground;

  // The enumerators index kKeys and are also the order of the lines in the file. A new field needs
  // the same place here, in kKeys and in formatUserSettings, because the reader stops at the first
  // key out of order.
  enum Field { kName, kAuth, kColor, kIn, kInLevel, kOut, kOutLevel, kMixLevel, kFieldCount };
  static constexpr std::string_view kKeys[kFieldCount] = {
      "name=",         "auth=",      "bkgColor=",      "audio_in=",
      "audio_in_lvl=", "audio_out=", "audio_out_lvl=", "audio_mix_lvl="};

  size_t pos = 0;
  for (int field = 0; field < kFieldCount && pos < text.size(); ++field) {
    const size_t eol = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    // The "=" is part of the key, so "audio_in=" does not match a line that starts with
    // "audio_in_lvl=".
    if (line.substr(0, kKeys[field].size()) != kKeys[field]) break;
    const std::string_view value = line.substr(kKeys[field].size());
    switch (field) {
      case kName:
        s.name = unscrambleHex(value, kSettingsNameBytes);
        break;
      case kAuth:
        s.auth = unscrambleHex(value, kSettingsNameBytes);
        break;
      case kColor:
        // The result can be ignored: without a digit the default colour set above remains.
        readHexWord(value, s.backgroundColor);
        break;
      case kIn:
        s.captureDevice = unscrambleHex(value, kSettingsDeviceBytes);
        break;
      case kInLevel:
        s.inputLevel = sanitizeLevel(readLevel(value), kDefaultDeviceLevel);
        break;
      case kOut:
        s.playbackDevice = unscrambleHex(value, kSettingsDeviceBytes);
        break;
      case kOutLevel:
        s.outputLevel = sanitizeLevel(readLevel(value), kDefaultDeviceLevel);
        break;
      case kMixLevel:
        s.mixLevel = sanitizeLevel(readLevel(value), kDefaultMixLevel);
        break;
    }
    // A last line without a newline has been parsed by now; there is just nothing after it.
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return s;
}
