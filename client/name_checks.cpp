// Login name and password checks, and the two login digests.
//
// Sections:
//   UTF-8 decoding
//   digests
//   public checks
#include "client/name_checks.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "client/qv_api.h"

namespace login_checks {

// ---- UTF-8 decoding ---------------------------------------------------------

namespace {

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One code point at the front of text, or nullopt when the bytes there are
// not a valid sequence. size is set to the bytes it takes.
std::optional<char32_t> DecodeOne(std::string_view text, size_t& size) {
  const auto lead = static_cast<uint8_t>(text[0]);
  size = SequenceLength(lead);
  if (size == 0 || size > text.size()) return std::nullopt;
  if (size == 1) return lead;
  char32_t value = lead & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) {
    const auto next = static_cast<uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range.
  static constexpr char32_t kMinOf[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinOf[size]) return std::nullopt;
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  if (value > 0x10FFFF) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DecodedText> DecodeUtf8(std::string_view text, size_t limit) {
  DecodedText out;
  while (!text.empty() && out.count < limit) {
    size_t size = 0;
    const std::optional<char32_t> c = DecodeOne(text, size);
    if (!c) return std::nullopt;
    if (out.count == 0) out.first = *c;
    out.last = *c;
    out.hasDot |= *c == U'.';
    out.hasAt |= *c == U'@';
    out.hasQuote |= *c == U'"';
    out.hasBracket |= *c == U'[' || *c == U']';
    ++out.count;
    text.remove_prefix(size);
  }
  return out;
}

size_t CountCharsLenient(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    size_t size = 0;
    if (!DecodeOne(text, size)) size = 1;
    text.remove_prefix(size);
    ++count;
  }
  return count;
}

// ---- digests ----------------------------------------------------------------

namespace {

void PutLittleEndian32(uint8_t out[4], uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<MD5::Digest> PasswordDigest(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigestBytes) return std::nullopt;
  std::array<uint8_t, 4 + kMaxDigestBytes> input{};
  PutLittleEndian32(input.data(), static_cast<uint32_t>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) {
    input[4 + i] = static_cast<uint8_t>(text[text.size() - 1 - i]);
  }
  MD5::Digest digest = MD5::Of(input.data(), 4 + text.size());
  // The reversed copy is the password itself.
  OPENSSL_cleanse(input.data(), input.size());
  return digest;
}

MD5::Digest LoginDigest(int32_t clientNumber, std::string_view name) {
  uint8_t number[4];
  PutLittleEndian32(number, static_cast<uint32_t>(clientNumber));
  MD5 md5;
  md5.Update(number, sizeof number);
  md5.Update(name.data(), name.size());
  return md5.Final();
}

}  // namespace login_checks

// ---- public checks ----------------------------------------------------------

using namespace login_checks;

void qv_password_digest(const char* text, uint8_t out[16]) {
  if (text == nullptr || out == nullptr) return;
  // Bounded scan: a text longer than the limit is refused without reading
  // further than one byte past it.
  const size_t length = strnlen(text, kMaxDigestBytes + 1);
  const std::optional<MD5::Digest> digest = PasswordDigest(std::string_view(text, length));
  if (!digest) return;
  std::memcpy(out, digest->data(), digest->size());
}

int32_t qv_name_check(const char* name, int32_t tourist) {
  if (name == nullptr) return QV_REASON_NAME_TOO_SHORT;
  const std::optional<DecodedText> decoded = DecodeUtf8(name, kMaxCheckedChars);
  if (!decoded) return QV_REASON_NAME_INVALID_CHARACTER;
  const DecodedText& d = *decoded;
  if (d.count < kMinNameChars) return QV_REASON_NAME_TOO_SHORT;
  const bool mailForm = d.hasDot && d.hasAt;
  if (d.count > (mailForm ? kMaxMailNameChars : kMaxNameChars)) return QV_REASON_NAME_TOO_LONG;
  if (d.hasAt && !d.hasDot) return QV_REASON_NAME_INVALID_CHARACTER;
  if (d.first == U' ') return QV_REASON_NAME_LEADING_BLANK;
  if (d.last == U' ') return QV_REASON_NAME_TRAILING_BLANK;
  if (d.hasQuote && tourist == 0) return QV_REASON_NAME_INVALID_CHARACTER;
  if (d.hasBracket) return QV_REASON_NAME_INVALID_CHARACTER;
  return QV_REASON_SUCCESS;
}

int32_t qv_password_check(const char* password) {
  if (password == nullptr || password[0] == '\0') return QV_REASON_SUCCESS;
  const size_t chars = CountCharsLenient(password);
  if (chars < kMinPasswordChars) return QV_REASON_PASSWORD_TOO_SHORT;
  if (chars > kMaxPasswordChars) return QV_REASON_PASSWORD_TOO_LONG;
  return QV_REASON_SUCCESS;
}

int32_t qv_privilege_password_check(const char* password) {
  if (password == nullptr) return QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT;
  const size_t chars = CountCharsLenient(password);
  if (chars < kMinPasswordChars) return QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT;
  if (chars > kMaxPasswordChars) return QV_REASON_PRIVILEGE_PASSWORD_TOO_LONG;
  return QV_REASON_SUCCESS;
}
