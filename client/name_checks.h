// Login name and password checks, and the two login digests.
//
// The checks run before anything leaves the client, so a name or password
// the universe would refuse is refused here with the same reason. They are
// pure: no lock, no instance, no shared buffers, so any thread may call them
// at any time (qv_name_check is also called from the login window).
//
// Lengths are counted in characters (Unicode code points of the UTF-8
// text), not bytes, so a name of 20 multibyte characters is as long as one
// of 20 ASCII ones.
//
// The public entry points qv_name_check, qv_password_check,
// qv_privilege_password_check and qv_password_digest are declared in
// client/qv_api.h and defined in name_checks.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/md5.h"

namespace login_checks {

// Characters of a name that are looked at; anything past them is not.
inline constexpr size_t kMaxCheckedChars = 2047;
// Names: 2 to 20 characters, or up to 64 in mail form (a dot and an at sign).
inline constexpr size_t kMinNameChars = 2;
inline constexpr size_t kMaxNameChars = 20;
inline constexpr size_t kMaxMailNameChars = 64;
// Passwords: empty, or 4 to 16 characters.
inline constexpr size_t kMinPasswordChars = 4;
inline constexpr size_t kMaxPasswordChars = 16;
// The digest takes texts of 1 to 254 bytes; anything else leaves the output
// as it was.
inline constexpr size_t kMaxDigestBytes = 254;

// The code points of a strict UTF-8 text (no overlong forms, surrogates or
// values past U+10FFFF), at most limit of them; nullopt when the bytes
// looked at are not valid UTF-8.
struct DecodedText {
  size_t count = 0;  // characters decoded (at most the limit)
  char32_t first = 0;
  char32_t last = 0;
  bool hasDot = false;
  bool hasAt = false;
  bool hasQuote = false;
  bool hasBracket = false;
};
std::optional<DecodedText> DecodeUtf8(std::string_view text, size_t limit);

// Characters of a text for the password checks: a byte that does not start a
// valid UTF-8 sequence counts as one character of its own.
size_t CountCharsLenient(std::string_view text);

// The password digest: MD5 over the text's byte length as 4 little-endian
// bytes followed by the text's bytes in reverse order. nullopt for an empty
// text or one longer than 254 bytes.
std::optional<MD5::Digest> PasswordDigest(std::string_view text);

// The login digest: MD5 over the client number as 4 little-endian bytes
// followed by the bytes of the login name.
MD5::Digest LoginDigest(int32_t clientNumber, std::string_view name);

}  // namespace login_checks
