/*
 * Drives the parser and formatter of rights ranges through a RightsLists, where an integer key
 * picks the list to fill or to print. A table pairs received texts with the canonical text they
 * must give, and the tests after it look at the parsed ranges, key selection, the 767-character
 * cut and formatting into small buffers. Formatted text sits in a buffer that the lists of one
 * RightsLists share, so a result has to be copied or compared before the next Format call.
 */
#include "net/range_list.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::int32_t kBuild = 50;  // QV_WORLD_BUILD_RIGHT

// Returns a std::string rather than the pointer from Format, because that pointer leads into the
// local lists object, which is gone once this function returns.
std::string Canonical(const char* text, std::int32_t key = kBuild) {
  RightsLists lists;
  RangeList::Parse(lists, key, text);
  return RangeList::Format(lists, key);
}

// An empty stored text means that no token of received survived parsing.
struct Case {
  const char* received;
  const char* stored;
};

// A range runs away from zero and the sign of its end adds nothing after a negative start: "-5~10"
// and "-5~-10" both mean -5 down to -10 and print as "-5~10", while "-10~5" is dropped because 5
// is nearer to zero than 10. A start of 0 is valid only alone or as "0~0". Equal ends shrink to
// one number, and a bad token is dropped without harming its neighbours, as in "1~2147483648, 3".
const Case kCases[] = {
    {"1~5, 9", "1~5 9"},
    {"1,,2", "1 2"},
    {"3, *", "* 3"},
    {"*", "*"},
    {"0", "0"},
    {"0~5", ""},
    {"5~3", ""},
    {"7~7", "7"},
    {"-5~10", "-5~10"},
    {"-5~-10", "-5~10"},
    {"-10~5", ""},
    {"-7", "-7"},
    {"5~", "5"},
    {"1-3", "1"},
    {"~5", ""},
    {"abc", ""},
    {"2x", ""},
    {"0~2147483647", ""},
    // Separators, signs and leftovers.
    {"", ""},
    {"  ,, ", ""},
    {" 4 ,5,  6 ", "4 5 6"},
    {"1~5~9", "1~5"},
    {"5~~3", "5"},
    {"0~0", "0"},
    {"-0", "0"},
    {"007~010", "7~10"},
    {"-", ""},
    {"--5", ""},
    {"+5", ""},
    {"5~-3", ""},
    {"-5~0", ""},
    {"-5~-5", "-5"},
    {"1*", "*"},
    {"*,*,2,*", "* 2"},
    {"9, 3~4, 1", "9 3~4 1"},
    {"2147483647", "2147483647"},
    {"1~2147483647", "1~2147483647"},
    {"-2147483648", "-2147483648"},
    {"-1~-2147483648", "-1~2147483648"},
    {"-1~2147483647", "-1~2147483647"},
    // Numbers outside int32 make the token invalid instead of wrapping.
    {"2147483648", ""},
    {"-2147483649", ""},
    {"99999999999999999999", ""},
    {"1~2147483648, 3", "3"},
    {"4294967297", ""},
    // The canonical end of a range down to -2147483648 reads back.
    {"-1~2147483648", "-1~2147483648"},
    {"-2147483648~2147483648", "-2147483648"},
    {"1~-2147483648", ""},
    {"-1~2147483649", ""},
    {"-1~-2147483649", ""},
};

TEST(RangeList, ReceivedTextsGiveCanonicalTexts) {
  for (const auto& c : kCases)
    EXPECT_EQ(Canonical(c.received), c.stored) << '"' << c.received << '"';
}

// Stored texts get parsed again, so formatting must have reached a fixed point after one pass.
// "-5~-10" becomes "-5~10", which must read back as the same downward range.
TEST(RangeList, CanonicalTextIsStable) {
  for (const auto& c : kCases) {
    const std::string once = Canonical(c.received);
    EXPECT_EQ(Canonical(once.c_str()), once) << '"' << c.received << '"';
  }
}

// The first two tokens are different spellings of one range and both stay in the list: Parse
// neither merges nor removes duplicates of ordinary ranges.
TEST(RangeList, NegativeRangesRunDownwards) {
  RightsLists lists;
  RangeList::Parse(lists, kBuild, "-5~10, -5~-10, 3~8, -1~-2147483648");
  // The lowest int32 is written as a subtraction because the literal 2147483648 does not fit an
  // int, so negating it would give a wider type.
  const std::vector<Range> want{{-5, -10}, {-5, -10}, {3, 8}, {-1, -2147483647 - 1}};
  EXPECT_EQ(lists.Find(kBuild)->Ranges(), want);
}

TEST(RangeList, StarComesFirstWhereverItStands) {
  RightsLists lists;
  // A star anywhere inside a token makes the whole token the star, so "x*y" counts although "x"
  // alone would be invalid. The other ranges keep their order behind it.
  RangeList::Parse(lists, kBuild, "1, 2, x*y");
  const std::vector<Range> want{RangeList::kEveryone, {1, 1}, {2, 2}};
  EXPECT_EQ(lists.Find(kBuild)->Ranges(), want);
}

TEST(RangeList, NullOrEmptyTextEmptiesTheList) {
  RightsLists lists;
  RangeList::Parse(lists, kBuild, "1~5");
  // Shows that there is something to empty; without it the checks below would also pass if Parse
  // had never stored anything.
  ASSERT_EQ(lists.Find(kBuild)->Ranges().size(), 1u);
  RangeList::Parse(lists, kBuild, static_cast<const char*>(nullptr));
  EXPECT_TRUE(lists.Find(kBuild)->Ranges().empty());
  EXPECT_STREQ(RangeList::Format(lists, kBuild), "");

  RangeList::Parse(lists, kBuild, "1~5");
  RangeList::Parse(lists, kBuild, "");
  EXPECT_TRUE(lists.Find(kBuild)->Ranges().empty());
}

TEST(RangeList, ParseReplacesThePreviousList) {
  RightsLists lists;
  RangeList::Parse(lists, kBuild, "1, 2, 3");
  RangeList::Parse(lists, kBuild, "7");
  EXPECT_STREQ(RangeList::Format(lists, kBuild), "7");
}

TEST(RangeList, EveryKeySelectsItsOwnList) {
  RightsLists lists;
  // All lists are filled with different numbers before any is read. If two keys led to the same
  // list, the later text would replace the earlier one and the second loop would find it.
  for (std::size_t i = 0; i < RightsLists::kListCount; ++i)
    RangeList::Parse(lists, RightsLists::kKeys[i], std::to_string(i + 1).c_str());
  for (std::size_t i = 0; i < RightsLists::kListCount; ++i)
    EXPECT_EQ(RangeList::Format(lists, RightsLists::kKeys[i]), std::to_string(i + 1));
  EXPECT_NE(lists.Find(-1), nullptr);
  EXPECT_NE(lists.Find(455), nullptr);
}

TEST(RangeList, OtherKeysDoNothing) {
  RightsLists lists;
  RangeList::Parse(lists, kBuild, "1~5");
  // An unknown key makes Find return null, Parse store nothing and Format return an empty text,
  // not a null pointer. Several of these sit right beside valid keys, such as -2 next to -1 and
  // 456 next to 455.
  for (std::int32_t key : {0, -2, 49, 54, 77, 421, 456, 628, 2147483647}) {
    EXPECT_EQ(lists.Find(key), nullptr) << key;
    RangeList::Parse(lists, key, "9");
    EXPECT_STREQ(RangeList::Format(lists, key), "") << key;
  }
  EXPECT_STREQ(RangeList::Format(lists, kBuild), "1~5");
}

TEST(RangeList, FormatTextLivesInTheListsBuffer) {
  RightsLists lists;
  RangeList::Parse(lists, 52, "1");
  RangeList::Parse(lists, 53, "2");
  const char* first = RangeList::Format(lists, 52);
  const char* second = RangeList::Format(lists, 53);
  // Compares the pointers, not the texts: the second call has overwritten the "1" that the first
  // one returned.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "2");
}

// ---- The 767-character cut --------------------------------------------------

TEST(RangeList, ReadsOnlyThe767FirstCharacters) {
  // 764 separators, then "12345" straddling the cut: only "123" is read.
  const std::string text = std::string(764, ',') + "12345" + std::string(31, ' ');
  ASSERT_EQ(text.size(), 800u);
  EXPECT_EQ(Canonical(text.c_str()), "123");

  RightsLists lists;
  RangeList::Parse(lists, kBuild, std::string_view(text));
  EXPECT_STREQ(RangeList::Format(lists, kBuild), "123");
}

TEST(RangeList, StarBeyondTheCutIsNotSeen) {
  // After 766 blanks the star is character 767, the last one read; one more blank pushes it out.
  EXPECT_EQ(Canonical((std::string(766, ' ') + "*").c_str()), "*");
  EXPECT_EQ(Canonical((std::string(767, ' ') + "*").c_str()), "");
}

TEST(RangeList, TextOf800CharactersIsCutInsideItsToken) {
  // 160 tokens "1000 " to "1159 " of 5 characters: 767 = 153 * 5 + 2, so
  // tokens 1000 to 1152 are read whole and token 1153 as "11".
  std::string text, want;
  for (int n = 1000; n < 1160; ++n) text += std::to_string(n) + ' ';
  ASSERT_EQ(text.size(), 800u);
  for (int n = 1000; n < 1153; ++n) want += std::to_string(n) + ' ';
  want += "11";
  // The result is itself 153 * 5 + 2 = 767 characters long, so the buffer behind Format needs room
  // for at least 768 with the terminator.
  EXPECT_EQ(Canonical(text.c_str()), want);
}

TEST(RangeList, StringViewStopsAtAZeroByte) {
  // The explicit length of 7 keeps the zero byte and the " 3" after it in the string. Without it
  // the constructor would stop at the zero byte and the test would show nothing.
  const std::string text("1, 2\0 3", 7);
  RightsLists lists;
  RangeList::Parse(lists, kBuild, std::string_view(text));
  EXPECT_STREQ(RangeList::Format(lists, kBuild), "1 2");
}

// ---- Formatting limits ------------------------------------------------------

TEST(RangeList, PieceThatDoesNotFitEndsTheText) {
  // Capacity includes the terminator, and a number is written whole or not at all. "10 20" needs 6
  // bytes, so capacity 5 gives "10", and 8 still gives "10 20" because the full text needs 9. The
  // return value is the length without the terminator.
  RangeList list;
  list.Assign("10 20 30");
  char out[16];
  struct {
    std::size_t capacity;
    const char* text;
  } const cases[] = {{1, ""},      {2, ""},      {3, "10"},      {5, "10"},
                     {6, "10 20"}, {8, "10 20"}, {9, "10 20 30"}};
  for (const auto& c : cases) {
    const std::size_t n = list.FormatInto(out, c.capacity);
    EXPECT_STREQ(out, c.text) << c.capacity;
    EXPECT_EQ(n, std::string(c.text).size());
  }
  EXPECT_EQ(list.FormatInto(nullptr, 10), 0u);
}

TEST(RangeList, StarAloneFitsWhereAPieceDoesNot) {
  RangeList list;
  list.Assign("*, 12345");
  // Four bytes hold "*" and its terminator but not the " 12345" that would follow.
  char out[4];
  list.FormatInto(out, sizeof out);
  EXPECT_STREQ(out, "*");
}

// Canonical texts are never longer than what they came from, and a
// formatted list reparses to the same list. Random texts over the
// characters that matter, some longer than the cut.
TEST(RangeList, RandomTextsRoundTrip) {
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789--~~ ,,*x";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 900, ' ');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    // Every third text loses its stars, since long random texts nearly always contain one and
    // lists without kEveryone need covering too.
    if (round % 3 == 0)
      for (char& ch : text)
        if (ch == 'x' || ch == '*') ch = ' ';

    RightsLists lists;
    RangeList::Parse(lists, kBuild, text.c_str());
    const std::vector<Range> parsed = lists.Find(kBuild)->Ranges();
    const std::string formatted = RangeList::Format(lists, kBuild);
    // This bound is what makes the round trip possible: a canonical text within 767 characters is
    // read back whole, never cut.
    ASSERT_LE(formatted.size(), std::min<std::size_t>(text.size(), 767));

    RangeList::Parse(lists, kBuild, formatted.c_str());
    std::vector<Range> again = lists.Find(kBuild)->Ranges();
    // Several stars collapse into one, placed first.
    std::vector<Range> want;
    bool star = false;
    for (const Range& r : parsed) {
      if (r == RangeList::kEveryone)
        star = true;
      else
        want.push_back(r);
    }
    if (star) want.insert(want.begin(), RangeList::kEveryone);
    EXPECT_EQ(again, want) << '"' << text << '"';
  }
}

}  // namespace
