// Rights lists: the numbers and number ranges (1~5, 9) of who may build,
// enter, speak and so on. Received texts are parsed into a RangeList and
// written back in one canonical form, so every reader of a rights attribute
// sees the same text for the same rights.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class RightsLists;

// Non-negative ranges run upwards (first <= last); negative ranges run
// downwards (last <= first < 0). {0, 2147483647} stands for "*".
struct Range {
  std::int32_t first;
  std::int32_t last;
  bool operator==(const Range&) const = default;
};

class RangeList {
 public:
  // Only this much of a received text is read.
  static constexpr std::size_t kMaxParsedChars = 767;
  // Longest canonical text; a piece that would pass it ends the text.
  static constexpr std::size_t kMaxFormattedChars = 1000;
  static constexpr Range kEveryone{0, 2147483647};

  // Replaces the keyed list with the ranges read from text (null or empty:
  // an empty list). Invalid tokens are dropped; unknown keys do nothing.
  static void Parse(RightsLists& lists, std::int32_t key, const char* text);
  static void Parse(RightsLists& lists, std::int32_t key, std::string_view text);

  // Writes the keyed list in canonical form into the lists' text buffer and
  // returns it (valid until the next Format on these lists). Unknown keys
  // and empty lists give "".
  static const char* Format(RightsLists& lists, std::int32_t key);

  // The same on one list, without the key lookup.
  void Assign(std::string_view text);
  // Writes at most capacity - 1 characters and a terminating 0; returns
  // the length written.
  std::size_t FormatInto(char* out, std::size_t capacity) const;

  const std::vector<Range>& Ranges() const { return m_ranges; }
  void Clear() { m_ranges.clear(); }

 private:
  std::vector<Range> m_ranges;
};

// The thirteen rights lists of one client instance and the text buffer of
// the last RangeList::Format. Used only by that instance's handlers.
class RightsLists {
 public:
  static constexpr std::size_t kListCount = 13;
  static constexpr std::size_t kTextCapacity = RangeList::kMaxFormattedChars + 1;

  // The key of each list: the attribute index of a world rights attribute,
  // or -1 for the licence's transfer-show rights.
  static constexpr std::array<std::int32_t, kListCount> kKeys{
      -1,   // QV_LICENSE_XFER_SHOW_RIGHTS
      76,   // QV_WORLD_BOTS_RIGHT
      50,   // QV_WORLD_BUILD_RIGHT
      455,  // QV_WORLD_TERRAIN_RIGHT
      68,   // QV_WORLD_EJECT_RIGHT
      51,   // QV_WORLD_EMINENT_DOMAIN_RIGHT
      52,   // QV_WORLD_ENTER_RIGHT
      60,   // QV_WORLD_PUBLIC_SPEAKER_RIGHT
      78,   // QV_WORLD_SPEAK_RIGHT
      98,   // QV_WORLD_SPECIAL_COMMANDS_RIGHT
      53,   // QV_WORLD_SPECIAL_OBJECTS_RIGHT
      188,  // QV_WORLD_VOIP_RIGHT
      420,  // QV_WORLD_V4_OBJECTS_RIGHT
  };

  // The list for key, or null for any other key.
  RangeList* Find(std::int32_t key);
  const RangeList* Find(std::int32_t key) const;

 private:
  friend class RangeList;

  std::array<RangeList, kListCount> m_lists;
  char m_text[kTextCapacity] = {};
};
