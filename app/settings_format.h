// The user settings file's text: eight "key=value" lines in a fixed order.
//
//   name=<scrambled hex>        the login name, at most 63 bytes
//   auth=<scrambled hex>        written empty; read from files of earlier versions
//   bkgColor=<8 hex digits>     0xAABBGGRR, applied only when AA is FF
//   audio_in=<scrambled hex>    capture device name, at most 128 bytes
//   audio_in_lvl=<d.d>          input level 0 to 1
//   audio_out=<scrambled hex>   playback device name, at most 128 bytes
//   audio_out_lvl=<d.d>         output level 0 to 1
//   audio_mix_lvl=<d.d>         mix level 0 to 1
//
// Scrambled hex: byte i of the text is written as two lower-case digits of
// (byte + kScrambleStep * i) mod 256. It only keeps names from being read at a
// glance; it is no protection (the password lives in the credential store).
//
// Numbers are written and read without the C locale's help, so a German
// desktop writes "0.5" and reads "0.5" like every other. A level that is not
// a number never reaches the file, and one outside 0 to 1 is limited first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kScrambleStep = 7;
// The reader takes at most this many bytes of a file.
inline constexpr size_t kSettingsReadLimit = 2047;
inline constexpr size_t kSettingsNameBytes = 63;     // read limit of name and auth
inline constexpr size_t kSettingsNameWrite = 64;     // write limit of the name
inline constexpr size_t kSettingsDeviceBytes = 128;  // read and write limit of device names

inline constexpr float kDefaultDeviceLevel = 1.0f;
inline constexpr float kDefaultMixLevel = 0.5f;

struct UserSettings {
  std::string name;
  std::string auth;  // secret: never logged
  uint32_t backgroundColor = 0;
  std::string captureDevice;
  float inputLevel = kDefaultDeviceLevel;
  std::string playbackDevice;
  float outputLevel = kDefaultDeviceLevel;
  float mixLevel = kDefaultMixLevel;
};

// At most maxBytes bytes of text (up to a NUL) as scrambled hex.
std::string scrambleHex(std::string_view text, size_t maxBytes);
// Back to text: at most maxBytes bytes from the first 2 * maxBytes digits; an
// odd last digit is dropped; each pair is read as hex as far as its
// characters are hex digits (no leading digit reads 0). The result stops at
// the first NUL byte, as the C strings it fills would.
std::string unscrambleHex(std::string_view digits, size_t maxBytes);

// 0xFF000000 | blue << 16 | green << 8 | red, each channel rgba[i] * 255
// truncated (a channel outside 0 to 1, or not a number, limited first).
uint32_t packBackgroundColor(const float rgba[4]);
// Only when the top byte is FF: rgba becomes the three channels / 255 and
// alpha 1; false (rgba unchanged) otherwise.
bool unpackBackgroundColor(uint32_t packed, float rgba[4]);

// value limited to 0..1; fallback for a value that is not a number.
float sanitizeLevel(float value, float fallback);

// The file's eight lines. Names are cut to their write limits, levels
// sanitised, numbers written with one decimal and a point.
std::string formatUserSettings(const UserSettings& settings);

// Parses the lines in order; the first line that does not start with its
// key and "=" ends the parsing, and the fields from it on keep the
// defaults (those of UserSettings, with the given background colour).
// Levels come back sanitised.
UserSettings parseUserSettings(std::string_view text, uint32_t defaultBackground);
