// Attribute texts and rights-list texts arrive from servers: parse
// arbitrary text into every kind of attribute (AttributeTable::SetFromText)
// and into each rights list (RangeList::Parse), as the world and licence
// attribute handlers do.
//
// Input: two bytes choosing the attribute index and the rights key, then
// the text (which may hold NUL bytes, as a received value can).
//
// Checks: numbers read as the C library reads them (strtoll saturated to
// int32, strtod); bools by their first character; strings stored up to
// their first NUL within their limit, else the old value kept; canonical
// rights texts within 1000 characters, empty for unknown keys, and stable
// when read again (for texts within the 767 characters that are read).
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/attribute_table.h"
#include "fuzz/support/fuzz_input.h"
#include "net/range_list.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "text_parsers: %s for \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// The text a C reader sees: up to the first NUL.
std::string CText(std::string_view text) {
  const size_t nul = text.find('\0');
  return std::string(nul == std::string_view::npos ? text : text.substr(0, nul));
}

int32_t ReferenceInt(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// NaNs match each other; the sign of a zero is not held against the parser
// ("-x" reads as -0.0 here and as 0.0 in the C library, the same number).
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b;
}

void CheckAttribute(int32_t index, std::string_view text) {
  AttributeTable table;
  // A value that a refused string must leave in place.
  if (AttributeTable::IsType(index, AttributeType::String) ||
      AttributeTable::IsType(index, AttributeType::LongString)) {
    table.SetString(index, "old");
  }
  table.SetFromText(index, text);
  const std::string c = CText(text);
  const AttributeDef* def = AttributeTable::Def(index);
  if (def == nullptr) return;
  switch (def->type) {
    case AttributeType::Int:
      if (table.GetInt(index) != ReferenceInt(c)) Fail("int differs from strtoll", text);
      if (table.GetInt(index) != AttributeTable::ParseIntPrefix(text))
        Fail("int differs from its parser", text);
      break;
    case AttributeType::Bool: {
      const int32_t expected = !c.empty() && (c[0] == 'Y' || c[0] == 'y') ? 1 : 0;
      if (table.GetInt(index) != expected) Fail("bool differs", text);
      break;
    }
    case AttributeType::Float: {
      const double parsed = AttributeTable::ParseFloatPrefix(text);
      if (!SameDouble(parsed, std::strtod(c.c_str(), nullptr)))
        Fail("number differs from strtod", text);
      const float stored = table.GetFloat(index);
      if (std::isnan(parsed) != std::isnan(stored)) Fail("float lost its NaN", text);
      break;
    }
    case AttributeType::String:
    case AttributeType::LongString: {
      const size_t limit = def->type == AttributeType::String
                               ? AttributeTable::kMaxStringLength
                               : AttributeTable::kMaxLongStringLength;
      const std::string expected = c.size() <= limit ? c : std::string("old");
      if (expected != table.GetString(index)) Fail("string stored wrongly", text);
      break;
    }
    case AttributeType::ObjectPassword:
    case AttributeType::Binary:
      if (!table.GetData(index).empty()) Fail("data attribute set from text", text);
      break;
  }
}

void CheckRights(uint8_t selector, std::string_view text) {
  RightsLists lists;
  // The thirteen keys, and now and then one that selects nothing.
  const bool known = selector % 14 != 13;
  const int32_t key =
      known ? RightsLists::kKeys[selector % 14] : static_cast<int32_t>(selector) - 200;
  const bool listed = lists.Find(key) != nullptr;

  RangeList::Parse(lists, key, text);
  const std::string first = RangeList::Format(lists, key);
  if (first.size() > RangeList::kMaxFormattedChars) Fail("canonical text too long", text);
  if (!listed && !first.empty()) Fail("unknown key gave a text", text);

  RangeList::Parse(lists, key, first.c_str());
  const std::string second = RangeList::Format(lists, key);
  if (first.size() <= RangeList::kMaxParsedChars && first != second)
    Fail("canonical text not stable", text);

  // The handlers store the canonical text back; within the attribute's
  // limit it must then read back unchanged.
  if (known && key >= 0) {
    AttributeTable table;
    if (table.SetString(key, first.c_str()) == 0 && first != table.GetString(key))
      Fail("stored rights differ", text);
  }

  // The list alone, written into a short buffer.
  RangeList list;
  list.Assign(text);
  char small[64];
  const size_t capacity = 1 + selector % sizeof small;
  const size_t written = list.FormatInto(small, capacity);
  if (written >= capacity || small[written] != '\0' || std::strlen(small) != written) {
    Fail("short buffer overrun", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint16_t chooser = input.U16();
  const uint8_t selector = static_cast<uint8_t>(chooser);
  // Every index, and a few on either side of the table.
  const int32_t index = static_cast<int32_t>(chooser % (kAttributeCount + 4)) - 2;
  const auto rest = input.Rest();
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

  CheckAttribute(index, text);
  CheckRights(selector, text);
  return 0;
}
