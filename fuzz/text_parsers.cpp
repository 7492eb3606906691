// Attribute texts and rights-list texts arrive from servers and settings:
// parse arbitrary text into every kind of attribute and into a rights list,
// and check the canonical form is stable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/attribute_table.h"
#include "net/range_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t index = ((data[0] << 8) | data[1]) % (kAttributeCount + 4) - 2;
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  AttributeTable table;
  table.SetFromText(index, text);
  (void)table.GetInt(index);
  (void)table.GetFloat(index);
  (void)std::strlen(table.GetString(index));

  RangeList list;
  list.Assign(text);
  char first[RangeList::kMaxFormattedChars + 1];
  list.FormatInto(first, sizeof first);
  RangeList again;
  again.Assign(first);
  char second[RangeList::kMaxFormattedChars + 1];
  again.FormatInto(second, sizeof second);
  // Only text within the read limit must come back unchanged.
  if (std::strlen(first) <= RangeList::kMaxParsedChars && std::strcmp(first, second) != 0) abort();
  return 0;
}
