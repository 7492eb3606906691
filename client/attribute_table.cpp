// Attribute table: values by index, the string and data limits, and the text
// form servers use for world and universe attributes.
//
// Sections:
//   Entries       lookups in the fixed entries
//   Values        getters and typed setters
//   Text form     SetFromText and the number parsers
#include "client/attribute_table.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <openssl/crypto.h>

#include "client/qv_reasons.h"

namespace {

bool IsBlank(char c) {
  // The C locale's isspace set, fixed so the process locale cannot change it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// Removes one leading sign; true when it was a minus.
bool TakeSign(std::string_view& text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  return negative;
}

std::string_view UpToNul(std::string_view text) {
  std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The length of the hexadecimal number at the start of body (after its 0x)
// as strtod delimits it: digits with at most one point, then a p exponent
// only where a digit follows its optional sign. libstdc++'s from_chars reads
// "p+-5" as the exponent -5, so it is handed the number alone.
std::size_t HexNumberLength(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && IsHexDigit(body[i])) ++i;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsHexDigit(body[i])) ++i;
  }
  if (i < body.size() && (body[i] == 'p' || body[i] == 'P')) {
    std::size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    if (j < body.size() && IsDigit(body[j])) {
      while (j < body.size() && IsDigit(body[j])) ++j;
      i = j;
    }
  }
  return i;
}

// from_chars reports out-of-range without telling overflow from underflow.
// Estimates the power of the leading non-zero digit (in decimal, or in bits
// for hexadecimal) plus the exponent part; a positive result means the
// number was too large. Only reached for magnitudes far outside a double's
// range, where the sign of the estimate is never in doubt.
bool OutOfRangeIsOverflow(std::string_view body, bool hex) {
  auto isMantissaDigit = [hex](char c) { return hex ? IsHexDigit(c) : IsDigit(c); };
  const int64_t digitWeight = hex ? 4 : 1;
  std::size_t i = 0;
  int64_t lead = 0;
  bool found = false;
  int64_t intDigits = 0;
  for (; i < body.size() && isMantissaDigit(body[i]); ++i) {
    if (found) {
      ++intDigits;
    } else if (body[i] != '0') {
      found = true;
      intDigits = 1;
    }
  }
  if (found) lead = (intDigits - 1) * digitWeight;
  if (i < body.size() && body[i] == '.') {
    ++i;
    int64_t position = 0;
    for (; i < body.size() && isMantissaDigit(body[i]); ++i) {
      ++position;
      if (!found && body[i] != '0') {
        found = true;
        lead = -position * digitWeight;
      }
    }
  }
  if (!found) return false;
  const char mark = hex ? 'p' : 'e';
  if (i < body.size() && (body[i] == mark || body[i] == mark - 'a' + 'A')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) negative = body[j++] == '-';
    if (j < body.size() && IsDigit(body[j])) {
      int64_t exponent = 0;
      // Capped well above any double's range so the sum cannot overflow.
      for (; j < body.size() && IsDigit(body[j]); ++j) {
        if (exponent < 1000000000) exponent = exponent * 10 + (body[j] - '0');
      }
      lead += negative ? -exponent : exponent;
    }
  }
  return lead > 0;
}

// A double narrowed to float as IEEE-754 rounding does, without the
// undefined behaviour of casting a finite value beyond the float range.
float NarrowToFloat(double value) {
  if (std::isnan(value) || std::isinf(value)) return static_cast<float>(value);
  // Halfway between FLT_MAX and the next power of two: from there on the
  // value rounds to infinity.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  const double magnitude = std::fabs(value);
  if (magnitude >= kRoundsToInfinity) {
    return std::signbit(value) ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
  }
  if (magnitude > std::numeric_limits<float>::max()) {
    return std::signbit(value) ? -std::numeric_limits<float>::max()
                               : std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

// Texts and bytes may be passwords: an old value is wiped before its memory
// goes back to the allocator.
void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

void Wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

// ---- Entries ----------------------------------------------------------------

AttributeTable::AttributeTable() : m_values(std::make_unique<Value[]>(kAttributeCount)) {}

AttributeTable::~AttributeTable() {
  WipeValues();
}

AttributeTable::AttributeTable(AttributeTable&&) noexcept = default;

AttributeTable& AttributeTable::operator=(AttributeTable&& other) noexcept {
  if (this != &other) {
    WipeValues();
    m_values = std::move(other.m_values);
  }
  return *this;
}

void AttributeTable::WipeValues() {
  if (!m_values) return;
  for (int32_t i = 0; i < kAttributeCount; ++i) {
    Wipe(m_values[i].text);
    Wipe(m_values[i].bytes);
  }
}

std::span<const AttributeDef> AttributeTable::entries() {
  return std::span<const AttributeDef>(kAttributeDefs, kAttributeCount);
}

const AttributeDef* AttributeTable::Def(int32_t index) {
  return IsValidIndex(index) ? &kAttributeDefs[index] : nullptr;
}

bool AttributeTable::IsType(int32_t index, AttributeType type) {
  return IsValidIndex(index) && kAttributeDefs[index].type == type;
}

bool AttributeTable::IsReadOnly(int32_t index) {
  return IsValidIndex(index) && kAttributeDefs[index].readOnly != 0;
}

const char* AttributeTable::Name(int32_t index) {
  return IsValidIndex(index) ? kAttributeDefs[index].name : "";
}

int32_t AttributeTable::IndexOf(std::string_view name) {
  for (int32_t i = 0; i < kAttributeCount; ++i) {
    if (name == kAttributeDefs[i].name) return i;
  }
  return -1;
}

// ---- Values -----------------------------------------------------------------

const AttributeTable::Value* AttributeTable::Slot(int32_t index, AttributeType type) const {
  if (!m_values || !IsType(index, type)) return nullptr;
  return &m_values[index];
}

const AttributeTable::Value* AttributeTable::Slot(int32_t index, AttributeType a,
                                                  AttributeType b) const {
  if (!m_values || !(IsType(index, a) || IsType(index, b))) return nullptr;
  return &m_values[index];
}

AttributeTable::Value* AttributeTable::Slot(int32_t index, AttributeType type) {
  return const_cast<Value*>(std::as_const(*this).Slot(index, type));
}

AttributeTable::Value* AttributeTable::Slot(int32_t index, AttributeType a, AttributeType b) {
  return const_cast<Value*>(std::as_const(*this).Slot(index, a, b));
}

int32_t AttributeTable::GetInt(int32_t index) const {
  const Value* v = Slot(index, AttributeType::Int, AttributeType::Bool);
  return v ? v->number : 0;
}

float AttributeTable::GetFloat(int32_t index) const {
  const Value* v = Slot(index, AttributeType::Float);
  return v ? v->real : 0.0f;
}

const char* AttributeTable::GetString(int32_t index) const {
  const Value* v = Slot(index, AttributeType::String, AttributeType::LongString);
  return v && v->hasText ? v->text.c_str() : "";
}

bool AttributeTable::HasString(int32_t index) const {
  const Value* v = Slot(index, AttributeType::String, AttributeType::LongString);
  return v && v->hasText;
}

std::span<const uint8_t> AttributeTable::GetData(int32_t index) const {
  const Value* v = Slot(index, AttributeType::ObjectPassword, AttributeType::Binary);
  if (!v) return {};
  return std::span<const uint8_t>(v->bytes.data(), v->bytes.size());
}

bool AttributeTable::SetInt(int32_t index, int32_t value) {
  if (Value* v = Slot(index, AttributeType::Int)) {
    v->number = value;
    return true;
  }
  if (Value* v = Slot(index, AttributeType::Bool)) {
    v->number = value != 0 ? 1 : 0;
    return true;
  }
  return false;
}

bool AttributeTable::SetFloat(int32_t index, float value) {
  Value* v = Slot(index, AttributeType::Float);
  if (!v) return false;
  v->real = value;
  return true;
}

int32_t AttributeTable::SetString(int32_t index, const char* text) {
  return SetString(index, text ? std::string_view(text) : std::string_view());
}

int32_t AttributeTable::SetString(int32_t index, std::string_view text) {
  if (!IsValidIndex(index) || !m_values) return QV_REASON_ATTRIBUTE_INDEX;
  const AttributeType type = kAttributeDefs[index].type;
  std::size_t limit = 0;
  if (type == AttributeType::String) {
    limit = kMaxStringLength;
  } else if (type == AttributeType::LongString) {
    limit = kMaxLongStringLength;
  } else {
    return QV_REASON_ATTRIBUTE_TYPE;
  }
  text = UpToNul(text);
  if (text.size() > limit) return QV_REASON_STRING_TOO_LONG;
  // Copy first: if the allocation throws, the old text is untouched.
  std::string copy(text);
  Value& v = m_values[index];
  v.text.swap(copy);
  Wipe(copy);
  v.hasText = true;
  return QV_REASON_SUCCESS;
}

bool AttributeTable::SetData(int32_t index, const void* bytes, std::size_t size) {
  Value* v = Slot(index, AttributeType::ObjectPassword, AttributeType::Binary);
  if (!v) return false;
  if (bytes == nullptr) size = 0;
  const std::size_t limit = kAttributeDefs[index].type == AttributeType::ObjectPassword
                                ? kMaxObjectPasswordBytes
                                : kMaxBinaryBytes;
  if (size > limit) return false;
  const auto* first = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> copy(first, first + size);
  v->bytes.swap(copy);
  Wipe(copy);
  return true;
}

// ---- Text form --------------------------------------------------------------

void AttributeTable::SetFromText(int32_t index, const char* text) {
  // A null text reads like the empty one for every type.
  SetFromText(index, text ? std::string_view(text) : std::string_view());
}

void AttributeTable::SetFromText(int32_t index, std::string_view text) {
  if (!IsValidIndex(index) || !m_values) return;
  Value& v = m_values[index];
  switch (kAttributeDefs[index].type) {
    case AttributeType::Int:
      v.number = ParseIntPrefix(text);
      return;
    case AttributeType::Bool:
      v.number = !text.empty() && (text[0] == 'Y' || text[0] == 'y') ? 1 : 0;
      return;
    case AttributeType::Float:
      v.real = NarrowToFloat(ParseFloatPrefix(text));
      return;
    case AttributeType::String:
    case AttributeType::LongString:
      SetString(index, text);
      return;
    case AttributeType::ObjectPassword:
    case AttributeType::Binary:
      return;
  }
}

int32_t AttributeTable::ParseIntPrefix(std::string_view text) {
  text = SkipBlanks(UpToNul(text));
  const bool negative = TakeSign(text);
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  if (digits == 0) return 0;
  // Magnitude as unsigned so that the int32 minimum parses without overflow;
  // anything past the uint64 range saturates the same way.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + digits, magnitude);
  (void)end;
  constexpr uint64_t kMaxPositive = std::numeric_limits<int32_t>::max();
  if (ec == std::errc::result_out_of_range) magnitude = std::numeric_limits<uint64_t>::max();
  if (negative) {
    return magnitude > kMaxPositive + 1 ? std::numeric_limits<int32_t>::min()
                                        : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  return magnitude > kMaxPositive ? std::numeric_limits<int32_t>::max()
                                  : static_cast<int32_t>(magnitude);
}

double AttributeTable::ParseFloatPrefix(std::string_view text) {
  text = SkipBlanks(UpToNul(text));
  const bool negative = TakeSign(text);
  // A second sign is not a number; from_chars would take a '-' here.
  if (text.empty() || text[0] == '+' || text[0] == '-') return 0.0;

  bool hex = false;
  std::string_view body = text;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      (IsHexDigit(text[2]) || (text[2] == '.' && text.size() > 3 && IsHexDigit(text[3])))) {
    hex = true;
    body = text.substr(2);
    body = body.substr(0, HexNumberLength(body));
  }
  double value = 0.0;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    value = OutOfRangeIsOverflow(body, hex) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}
