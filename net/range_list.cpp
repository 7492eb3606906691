#include "net/range_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ' ';
}

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '~';
}

enum class NumberRead { None, Value, OutOfRange };

// A signed decimal at the start of [p, end), as "%d" would read it, but with
// a number outside the int64 range reported rather than wrapped.
NumberRead ReadNumber(const char*& p, const char* end, std::int64_t& out) {
  const auto [next, ec] = std::from_chars(p, end, out);
  if (ec == std::errc::invalid_argument) return NumberRead::None;
  p = next;
  return ec == std::errc() ? NumberRead::Value : NumberRead::OutOfRange;
}

constexpr std::int64_t kInt32Min = INT32_MIN;
constexpr std::int64_t kInt32Max = INT32_MAX;

// One token in the form first[~last]; false when it is not a valid range.
// A number that does not fit int32 makes the token invalid, except that the
// end of a negative range may be written as a magnitude up to 2147483648:
// that is how the canonical text writes a range ending at -2147483648.
bool ParseToken(std::string_view token, Range& range) {
  for (char c : token)
    if (!IsTokenChar(c)) return false;

  const char* p = token.data();
  const char* const end = p + token.size();
  std::int64_t first = 0;
  if (ReadNumber(p, end, first) != NumberRead::Value) return false;
  if (first < kInt32Min || first > kInt32Max) return false;
  std::int64_t last = first;
  if (p < end && *p == '~') {
    ++p;
    std::int64_t second = 0;
    switch (ReadNumber(p, end, second)) {
      case NumberRead::Value:
        last = second;
        break;
      case NumberRead::None:
        break;  // "5~" is the single value 5
      case NumberRead::OutOfRange:
        return false;
    }
  }
  // Negative ranges run downwards, so -5~10 means -5 down to -10.
  if (first < 0 && last > 0) last = -last;
  if (last < kInt32Min || last > kInt32Max) return false;

  const bool accepted =
      (first > 0 && last >= first) || (first == 0 && last == 0) || (first < 0 && last <= first);
  if (!accepted) return false;
  range = Range{static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
  return true;
}

// Appends piece when it fits within limit characters; false ends the text.
bool AppendPiece(char* out, std::size_t& length, std::size_t limit, const char* piece,
                 int pieceLength) {
  if (pieceLength < 0 || length + static_cast<std::size_t>(pieceLength) > limit) return false;
  std::memcpy(out + length, piece, static_cast<std::size_t>(pieceLength));
  length += static_cast<std::size_t>(pieceLength);
  out[length] = '\0';
  return true;
}

}  // namespace

// ---- RangeList --------------------------------------------------------------

void RangeList::Assign(std::string_view text) {
  m_ranges.clear();
  // A C text ends at its first 0 byte.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  text = text.substr(0, std::min(text.size(), kMaxParsedChars));
  if (text.empty()) return;

  if (text.find('*') != std::string_view::npos) m_ranges.push_back(kEveryone);

  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    if (i == start) break;
    Range range{};
    if (ParseToken(text.substr(start, i - start), range)) m_ranges.push_back(range);
  }
}

std::size_t RangeList::FormatInto(char* out, std::size_t capacity) const {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = '\0';
  const std::size_t limit = std::min(capacity - 1, kMaxFormattedChars);
  std::size_t length = 0;

  bool any = false;
  for (const Range& r : m_ranges)
    if (r == kEveryone) any = true;
  if (any && !AppendPiece(out, length, limit, "*", 1)) return length;

  // "-2147483648~2147483648" plus a blank and the terminator.
  char piece[32];
  for (const Range& r : m_ranges) {
    if (r == kEveryone) continue;
    const char* blank = length > 0 ? " " : "";
    int n;
    if (r.first == r.last) {
      n = std::snprintf(piece, sizeof piece, "%s%d", blank, static_cast<int>(r.first));
    } else {
      // 64 bits, since the magnitude of -2147483648 does not fit int32.
      const long long magnitude = std::llabs(static_cast<long long>(r.last));
      n = std::snprintf(piece, sizeof piece, "%s%d~%lld", blank, static_cast<int>(r.first),
                        magnitude);
    }
    if (!AppendPiece(out, length, limit, piece, n)) break;
  }
  return length;
}

void RangeList::Parse(RightsLists& lists, std::int32_t key, const char* text) {
  RangeList* list = lists.Find(key);
  if (list == nullptr) return;
  if (text == nullptr) {
    list->Clear();
    return;
  }
  // Never read further than the part that is used.
  list->Assign(std::string_view(text, strnlen(text, kMaxParsedChars)));
}

void RangeList::Parse(RightsLists& lists, std::int32_t key, std::string_view text) {
  if (RangeList* list = lists.Find(key)) list->Assign(text);
}

const char* RangeList::Format(RightsLists& lists, std::int32_t key) {
  lists.m_text[0] = '\0';
  if (const RangeList* list = lists.Find(key)) list->FormatInto(lists.m_text, sizeof lists.m_text);
  return lists.m_text;
}

// ---- RightsLists ------------------------------------------------------------

RangeList* RightsLists::Find(std::int32_t key) {
  for (std::size_t i = 0; i < kListCount; ++i)
    if (kKeys[i] == key) return &m_lists[i];
  return nullptr;
}

const RangeList* RightsLists::Find(std::int32_t key) const {
  for (std::size_t i = 0; i < kListCount; ++i)
    if (kKeys[i] == key) return &m_lists[i];
  return nullptr;
}
