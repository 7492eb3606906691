/*
 * Checks the attribute table in two parts: the fixed layout of its 628 rows, and the rules for
 * storing and reading values. The layout tests expand range lists written as text into index sets
 * and compare them with each compiled row, then check counts and names. The value tests write
 * through SetInt, SetFloat, SetString, SetData and SetFromText and read the result back through
 * the getters. Where a refused write must keep the old value, a known one is stored first so that
 * the difference shows. The tests share only constant data, so they do not depend on their order.
 */
#include "client/attribute_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/attribute_names.h"
#include "client/qv_reasons.h"

namespace {

// ---- Expected layout --------------------------------------------------------
// The type and read-only lists as the system's documentation states them
// (ranges are inclusive). Checked index by index against the compiled table,
// so a single wrong row fails.

constexpr const char* kStringIndices =
    "0, 1, 3, 5, 7, 12, 15, 16, 25-27, 30-32, 34, 43-48, 50-53, 60, 62, 67, 68, 76, 78, 98, 100, "
    "103, 107, 126, 127, 132, 133, 138, 139, 149-152, 163, 164, 173-176, 188, 190, 207, 223, "
    "238-240, 252, 253, 256, 266, 277, 281, 286, 288, 289, 291, 298-301, 334, 337, 343-345, 351, "
    "353, 356, 358, 360, 366, 367, 371, 375, 377, 382-393, 396, 420, 430, 443, 446, 451, 455, 466, "
    "468-471, 473, 481, 482, 484, 500, 512-514, 522, 531, 534-538, 561, 562, 567, 600, 604, 608";
// Kept apart from the plain strings because the limit differs: the table takes up to 3003
// characters here and 768 there.
constexpr const char* kLongStringIndices = "6, 21, 42, 257, 287, 339, 362, 363, 372, 499";
constexpr const char* kBoolIndices =
    "13, 19, 24, 28, 37, 41, 57, 59, 65, 69, 71-75, 77, 79, 89, 90, 93, 102, 104, 105, 144-147, "
    "161, 162, 166-168, 181, 184-186, 189, 191, 192, 194, 195, 220, 229, 250, 262-265, 270, 290, "
    "296, 304, 312, 326, 328, 332, 333, 342, 368, 374, 397, 442, 444, 445, 450, 456-459, 504, "
    "506, 527, 530, 546, 614, 621, 622, 624, 625";
constexpr const char* kFloatIndices =
    "80-82, 128-130, 134-136, 140-142, 157-160, 170, 171, 177-180, 182, 183, 187, 432, 461, "
    "571-590, 594-599, 623";
// These hold counted bytes, as the binary attributes do, but at most 255 of them instead of 65000.
constexpr const char* kObjectPasswordIndices = "64, 448, 452";
constexpr const char* kBinaryIndices = "249, 323, 324, 395, 399, 476-478, 515, 609, 610";
// The flag is independent of the type, so these ranges cut across the lists above. 13-19, for
// example, covers bools (13, 19), ints (14, 17, 18) and strings (15, 16).
constexpr const char* kReadOnlyIndices =
    "5, 13-19, 27, 28, 35, 57, 59, 61, 63, 69, 71, 77, 94-97, 106, 162, 206, 207, 216-219, "
    "222-227, 245, 250, 251, 258, 260, 261, 266-270, 276, 278, 280-282, 285-287, 289, 297, "
    "305-315, 325, 326, 336, 337, 341-350, 365-368, 371, 373-376, 393, 395, 418, 485, 503, 525, "
    "529, 530, 533, 544, 546, 553-556, 601-603, 605, 608, 611-613, 624";

// Splits the list at its commas and adds each number or inclusive range to a set, so "25-27, 30"
// gives 25, 26, 27 and 30. The blank after a comma is harmless because std::stoi skips leading
// white space. A dash is read as a range, so negative numbers cannot be written, and a token
// without digits makes std::stoi throw.
std::set<int> ExpandRanges(const std::string& list) {
  std::set<int> out;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t comma = list.find(',', pos);
    // The last token has no comma after it. Taking the end of the list as its comma moves pos past
    // the end below, which stops the loop.
    if (comma == std::string::npos) comma = list.size();
    std::string token = list.substr(pos, comma - pos);
    pos = comma + 1;
    std::size_t dash = token.find('-');
    // Without a dash, substr gets npos as its length and returns the whole token, so "64" becomes
    // a range of one.
    int first = std::stoi(token.substr(0, dash));
    int last = dash == std::string::npos ? first : std::stoi(token.substr(dash + 1));
    for (int i = first; i <= last; ++i) out.insert(i);
  }
  return out;
}

// Looks the index up in the six lists and returns the type of the first list that has it. The
// lists are meant to be disjoint; an index entered twice would take the earlier type. They are
// parsed once, on the first call, and reused for the other rows.
AttributeType ExpectedType(int index) {
  static const std::vector<std::pair<AttributeType, std::set<int>>> lists = {
      {AttributeType::String, ExpandRanges(kStringIndices)},
      {AttributeType::LongString, ExpandRanges(kLongStringIndices)},
      {AttributeType::Bool, ExpandRanges(kBoolIndices)},
      {AttributeType::Float, ExpandRanges(kFloatIndices)},
      {AttributeType::ObjectPassword, ExpandRanges(kObjectPasswordIndices)},
      {AttributeType::Binary, ExpandRanges(kBinaryIndices)},
  };
  for (const auto& [type, indices] : lists) {
    if (indices.count(index)) return type;
  }
  // There is no list for ints: an index in none of the lists, such as 2, is expected to be one. An
  // index forgotten in a list therefore fails against its compiled row. An index outside the table
  // would come back as Int too, so callers stay within 0 to 627.
  return AttributeType::Int;
}

// Gives the enum a printable number for failure messages and an array index for the counts per
// type.
int TypeNumber(AttributeType t) {
  return static_cast<int>(t);
}

// ---- Table shape ------------------------------------------------------------

TEST(AttributeTableLayout, HasSixHundredTwentyEightEntries) {
  // The count of an object, the size of the static rows and the constant must agree, since loops
  // here run to the constant while lookups go to the rows.
  AttributeTable table;
  EXPECT_EQ(table.count(), 628);
  EXPECT_EQ(AttributeTable::entries().size(), 628u);
  EXPECT_EQ(kAttributeCount, 628);
}

TEST(AttributeTableLayout, CountsPerType) {
  std::array<int, 7> counts{};
  std::array<int, 7> readOnly{};
  for (const AttributeDef& def : AttributeTable::entries()) {
    int t = TypeNumber(def.type);
    // The type number indexes two arrays of seven, so it is checked before it is used.
    ASSERT_GE(t, 0);
    ASSERT_LE(t, 6);
    ++counts[t];
    if (def.readOnly) ++readOnly[t];
  }
  // In the order of the enum's numbers: int, string, long string, bool, float, object password,
  // binary. The figures add up to 628, so giving one row another type has to change two of them.
  const std::array<int, 7> expected = {339, 132, 10, 79, 54, 3, 11};
  // The single long string is index 287 and the single binary is 395. The figures add up to 115,
  // the size of the expanded read-only list.
  const std::array<int, 7> expectedReadOnly = {74, 20, 1, 19, 0, 0, 1};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(readOnly, expectedReadOnly);
  EXPECT_EQ(readOnly[0] + readOnly[1] + readOnly[2] + readOnly[3] + readOnly[4] + readOnly[5] +
                readOnly[6],
            115);
}

TEST(AttributeTableLayout, EveryEntryHasItsListedTypeAndFlag) {
  const std::set<int> readOnly = ExpandRanges(kReadOnlyIndices);
  // Checks the expected list itself first: a mistyped range or a repeated index would change its
  // size and make the comparison below misleading.
  ASSERT_EQ(readOnly.size(), 115u);
  for (int i = 0; i < kAttributeCount; ++i) {
    const AttributeDef* def = AttributeTable::Def(i);
    // Ends the test before a missing row is dereferenced.
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(TypeNumber(def->type), TypeNumber(ExpectedType(i))) << def->name << " at " << i;
    EXPECT_EQ(def->readOnly, readOnly.count(i) ? 1 : 0) << def->name << " at " << i;
    // The flag is stored in the row as a number and also offered as a bool by IsReadOnly; both
    // views have to match the list.
    EXPECT_EQ(AttributeTable::IsReadOnly(i), readOnly.count(i) == 1) << i;
  }
}

// Ties together the index as a plain number, the constant from the header and the name as text.
// Because each is written out separately, a shift in just one of them shows up.
struct NamedIndex {
  int index;
  int enumerator;
  const char* name;
  AttributeType type;
  int readOnly;
};

// Indices at the ends of the listing's rows of ten and where types change,
// where an off-by-one in the listing would show first.
const NamedIndex kNamedIndices[] = {
    {0, QV_LOGIN_NAME, "QV_LOGIN_NAME", AttributeType::String, 0},
    {5, QV_LOGIN_PRIVILEGE_NAME, "QV_LOGIN_PRIVILEGE_NAME", AttributeType::String, 1},
    {6, QV_LOGIN_APPLICATION, "QV_LOGIN_APPLICATION", AttributeType::LongString, 0},
    {9, QV_UNIVERSE_BROWSER_RELEASE, "QV_UNIVERSE_BROWSER_RELEASE", AttributeType::Int, 0},
    {64, QV_WORLD_OBJECT_PASSWORD, "QV_WORLD_OBJECT_PASSWORD", AttributeType::ObjectPassword, 0},
    {91, QV_WORLD_FOG_MINUMUM, "QV_WORLD_FOG_MINUMUM", AttributeType::Int, 0},
    {99, QV_WORLD_MAX_LIGHT_RADIUS, "QV_WORLD_MAX_LIGHT_RADIUS", AttributeType::Int, 0},
    {100, QV_WORLD_SKYBOX, "QV_WORLD_SKYBOX", AttributeType::String, 0},
    {198, QV_MY_X, "QV_MY_X", AttributeType::Int, 0},
    {199, QV_MY_Y, "QV_MY_Y", AttributeType::Int, 0},
    {200, QV_MY_Z, "QV_MY_Z", AttributeType::Int, 0},
    {249, QV_OBJECT_DATA, "QV_OBJECT_DATA", AttributeType::Binary, 0},
    {250, QV_QUERY_COMPLETE, "QV_QUERY_COMPLETE", AttributeType::Bool, 1},
    {287, QV_URL_NAME, "QV_URL_NAME", AttributeType::LongString, 1},
    {395, QV_VOIP_DATA, "QV_VOIP_DATA", AttributeType::Binary, 1},
    {448, QV_UNIVERSE_OBJECT_PASSWORD, "QV_UNIVERSE_OBJECT_PASSWORD", AttributeType::ObjectPassword,
     0},
    {499, QV_LASER_BEAM_DEFINITION, "QV_LASER_BEAM_DEFINITION", AttributeType::LongString, 0},
    {500, QV_WORLD_VOIPCAST_HOST, "QV_WORLD_VOIPCAST_HOST", AttributeType::String, 0},
    {501, QV_WORLD_VOIPCAST_PORT, "QV_WORLD_VOIPCAST_PORT", AttributeType::Int, 0},
    {551, QV_WORLD_RIGHTS_SEPCIAL_OBJS_COSTS, "QV_WORLD_RIGHTS_SEPCIAL_OBJS_COSTS",
     AttributeType::Int, 0},
    {590, QV_WORLD_WATER_WAVE4_HEIGHT, "QV_WORLD_WATER_WAVE4_HEIGHT", AttributeType::Float, 0},
    {608, QV_CITIZEN_HASH, "QV_CITIZEN_HASH", AttributeType::String, 1},
    {610, QV_XFER_DATA5, "QV_XFER_DATA5", AttributeType::Binary, 0},
    {623, QV_WORLD_LIGHT_BRIGHTNESS, "QV_WORLD_LIGHT_BRIGHTNESS", AttributeType::Float, 0},
    {624, QV_WORLD_MANAGED_ENABLED, "QV_WORLD_MANAGED_ENABLED", AttributeType::Bool, 1},
    {626, QV_WORLD_VOIPCAST_DIMENSION, "QV_WORLD_VOIPCAST_DIMENSION", AttributeType::Int, 0},
    {627, QV_WORLD_VOIPCAST_FPS, "QV_WORLD_VOIPCAST_FPS", AttributeType::Int, 0},
};

TEST(AttributeTableLayout, NamesAtFixedIndices) {
  for (const NamedIndex& c : kNamedIndices) {
    // The constant is compared with the literal index, so a name inserted in the middle of the
    // enum is noticed even when the table has moved along with it.
    EXPECT_EQ(c.enumerator, c.index) << c.name;
    EXPECT_STREQ(AttributeTable::Name(c.index), c.name);
    // The lookup must also work backwards, from name to index. Names are compared letter by
    // letter, so their spelling in the table has to match exactly.
    EXPECT_EQ(AttributeTable::IndexOf(c.name), c.index);
    EXPECT_EQ(TypeNumber(AttributeTable::Def(c.index)->type), TypeNumber(c.type)) << c.name;
    EXPECT_EQ(AttributeTable::Def(c.index)->readOnly, c.readOnly) << c.name;
  }
}

TEST(AttributeTableLayout, NamesAreUniqueAndFindTheirIndex) {
  std::set<std::string> seen;
  for (int i = 0; i < kAttributeCount; ++i) {
    const std::string name = AttributeTable::Name(i);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(name.rfind("QV_", 0), 0u) << name;
    // The insert reports false when the name is already there. Two rows sharing a name could not
    // both be found again by IndexOf.
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    EXPECT_EQ(AttributeTable::IndexOf(name), i) << name;
  }
  EXPECT_EQ(AttributeTable::IndexOf("QV_NO_SUCH_ATTRIBUTE"), -1);
  EXPECT_EQ(AttributeTable::IndexOf(""), -1);
}

TEST(AttributeTableLayout, IndicesOutsideTheTable) {
  // -1 and 628 lie directly outside the two ends of the table. The extreme values would expose a
  // check that overflows or tests only one end.
  for (int index :
       {-1, 628, 629, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_FALSE(AttributeTable::IsValidIndex(index));
    EXPECT_EQ(AttributeTable::Def(index), nullptr);
    EXPECT_STREQ(AttributeTable::Name(index), "");
    EXPECT_FALSE(AttributeTable::IsReadOnly(index));
    // An index outside the table has no type at all; in particular it does not pass as an int.
    EXPECT_FALSE(AttributeTable::IsType(index, AttributeType::Int));
  }
}

// ---- Values of a new table --------------------------------------------------

TEST(AttributeTableValues, NewTableReadsZeroEverywhere) {
  AttributeTable table;
  // Each getter is called on each index, whatever its type. An unset value and a value of another
  // type read the same: zero, empty text or no bytes.
  for (int i = 0; i < kAttributeCount; ++i) {
    EXPECT_EQ(table.GetInt(i), 0) << i;
    EXPECT_EQ(table.GetFloat(i), 0.0f) << i;
    EXPECT_STREQ(table.GetString(i), "") << i;
    // Tells an attribute whose text was never set from one holding a stored empty text. GetString
    // returns "" for both.
    EXPECT_FALSE(table.HasString(i)) << i;
    EXPECT_TRUE(table.GetData(i).empty()) << i;
  }
}

TEST(AttributeTableValues, GettersOfTheWrongTypeReadAsNothing) {
  AttributeTable table;
  // The stored values differ from zero, so a zero or empty result below comes from the type check.
  // A converting getter would return "7" for the owner and 1 for the light position of 1.5.
  ASSERT_TRUE(table.SetInt(QV_LOGIN_OWNER, 7));
  ASSERT_EQ(table.SetString(QV_LOGIN_NAME, "alice"), QV_REASON_SUCCESS);
  ASSERT_TRUE(table.SetFloat(QV_WORLD_LIGHT_X, 1.5f));
  const uint8_t bytes[] = {1, 2, 3};
  // This attribute is read-only, yet the table accepts the bytes: the flag is enforced in the
  // public setter, not here.
  ASSERT_TRUE(table.SetData(QV_VOIP_DATA, bytes, sizeof bytes));

  EXPECT_STREQ(table.GetString(QV_LOGIN_OWNER), "");
  EXPECT_EQ(table.GetFloat(QV_LOGIN_OWNER), 0.0f);
  EXPECT_EQ(table.GetInt(QV_LOGIN_NAME), 0);
  EXPECT_TRUE(table.GetData(QV_LOGIN_NAME).empty());
  EXPECT_EQ(table.GetInt(QV_WORLD_LIGHT_X), 0);
  EXPECT_STREQ(table.GetString(QV_VOIP_DATA), "");
  EXPECT_EQ(table.GetInt(QV_VOIP_DATA), 0);
  EXPECT_EQ(table.GetInt(628), 0);
  EXPECT_EQ(table.GetInt(-1), 0);
  EXPECT_STREQ(table.GetString(628), "");
  EXPECT_TRUE(table.GetData(628).empty());
}

// ---- SetInt, SetFloat -------------------------------------------------------

struct IntCase {
  int index;
  int32_t value;
  bool stored;
  int32_t reads;
};

TEST(AttributeTableValues, SetIntByType) {
  const IntCase cases[] = {
      {QV_LOGIN_OWNER, 123456, true, 123456},
      {QV_LOGIN_OWNER, -5, true, -5},
      {QV_LOGIN_OWNER, std::numeric_limits<int32_t>::min(), true,
       std::numeric_limits<int32_t>::min()},
      {QV_UNIVERSE_REGISTRATION_REQUIRED, 5, true, 1},  // bool
      {QV_UNIVERSE_REGISTRATION_REQUIRED, -1, true, 1},
      {QV_UNIVERSE_REGISTRATION_REQUIRED, 0, true, 0},
      {QV_UNIVERSE_BUILD_NUMBER, 42, true, 42},  // read-only binds only the public setter
      {QV_LOGIN_NAME, 9, false, 0},              // string
      {QV_WORLD_LIGHT_X, 9, false, 0},           // float
      {QV_VOIP_DATA, 9, false, 0},               // binary
      {628, 9, false, 0},
      {-1, 9, false, 0},
  };
  for (const IntCase& c : cases) {
    AttributeTable table;
    // GetInt gives 0 for text, float and binary attributes in any case, so for those rows it is
    // the returned flag that shows the refusal.
    EXPECT_EQ(table.SetInt(c.index, c.value), c.stored) << c.index << " " << c.value;
    EXPECT_EQ(table.GetInt(c.index), c.reads) << c.index << " " << c.value;
  }
}

TEST(AttributeTableValues, SetFloatOnlyOnFloats) {
  AttributeTable table;
  // -9.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_TRUE(table.SetFloat(QV_WORLD_GRAVITY, -9.5f));
  EXPECT_EQ(table.GetFloat(QV_WORLD_GRAVITY), -9.5f);
  // Numbers are not converted between types: 1.0 is refused by an int attribute, which stays 0.
  EXPECT_FALSE(table.SetFloat(QV_LOGIN_OWNER, 1.0f));
  EXPECT_EQ(table.GetInt(QV_LOGIN_OWNER), 0);
  EXPECT_FALSE(table.SetFloat(QV_LOGIN_NAME, 1.0f));
  EXPECT_FALSE(table.SetFloat(628, 1.0f));
}

// ---- SetString --------------------------------------------------------------

struct StringCase {
  const char* label;
  int index;
  std::size_t length;
  int32_t reason;
};

// These are the table's own limits, 768 and 3003 characters, not the tighter ones of the public
// setter. A bad index, a wrong type and a text that is too long each give a reason of their own. A
// text of 769 characters fails for the login name but fits a long string.
TEST(AttributeTableSetString, ReasonsAndLimits) {
  const StringCase cases[] = {
      {"index past the table", 628, 3, QV_REASON_ATTRIBUTE_INDEX},
      {"negative index", -1, 3, QV_REASON_ATTRIBUTE_INDEX},
      {"int attribute", QV_LOGIN_OWNER, 3, QV_REASON_ATTRIBUTE_TYPE},
      {"bool attribute", QV_UNIVERSE_ALLOW_TOURISTS, 3, QV_REASON_ATTRIBUTE_TYPE},
      {"float attribute", QV_WORLD_LIGHT_X, 3, QV_REASON_ATTRIBUTE_TYPE},
      {"object password", QV_WORLD_OBJECT_PASSWORD, 3, QV_REASON_ATTRIBUTE_TYPE},
      {"binary", QV_VOIP_DATA, 3, QV_REASON_ATTRIBUTE_TYPE},
      {"string at its limit", QV_LOGIN_NAME, 768, QV_REASON_SUCCESS},
      {"string one past", QV_LOGIN_NAME, 769, QV_REASON_STRING_TOO_LONG},
      {"long string at its limit", QV_LOGIN_APPLICATION, 3003, QV_REASON_SUCCESS},
      {"long string one past", QV_LOGIN_APPLICATION, 3004, QV_REASON_STRING_TOO_LONG},
      {"long string takes more than a string", QV_UNIVERSE_WELCOME_MESSAGE, 769, QV_REASON_SUCCESS},
      {"read-only string", QV_UNIVERSE_NAME, 10, QV_REASON_SUCCESS},
  };
  for (const StringCase& c : cases) {
    AttributeTable table;
    // Only text attributes can be given an old value first; for the others SetString would refuse
    // that as well.
    const bool isText = AttributeTable::IsType(c.index, AttributeType::String) ||
                        AttributeTable::IsType(c.index, AttributeType::LongString);
    if (isText) {
      ASSERT_EQ(table.SetString(c.index, "old"), QV_REASON_SUCCESS) << c.label;
    }
    const std::string text(c.length, 'x');
    EXPECT_EQ(table.SetString(c.index, text.c_str()), c.reason) << c.label;
    if (c.reason == QV_REASON_SUCCESS) {
      EXPECT_EQ(table.GetString(c.index), text) << c.label;
    } else if (isText) {
      EXPECT_STREQ(table.GetString(c.index), "old") << c.label << ": old value must stay";
    } else {
      // A refused write must leave no trace in the other kinds of storage either.
      EXPECT_EQ(table.GetInt(c.index), 0) << c.label;
      EXPECT_TRUE(table.GetData(c.index).empty()) << c.label;
    }
  }
}

TEST(AttributeTableSetString, NullAndEmptyStoreAnAllocatedEmptyText) {
  AttributeTable table;
  // The cast states that the pointer overload is meant and not the string_view one.
  EXPECT_EQ(table.SetString(QV_LOGIN_NAME, static_cast<const char*>(nullptr)), QV_REASON_SUCCESS);
  // A null text counts as set. HasString was false on the new table and is true from here on.
  EXPECT_TRUE(table.HasString(QV_LOGIN_NAME));
  EXPECT_STREQ(table.GetString(QV_LOGIN_NAME), "");

  ASSERT_EQ(table.SetString(QV_LOGIN_EMAIL, "a@b"), QV_REASON_SUCCESS);
  EXPECT_EQ(table.SetString(QV_LOGIN_EMAIL, ""), QV_REASON_SUCCESS);
  EXPECT_TRUE(table.HasString(QV_LOGIN_EMAIL));
  EXPECT_STREQ(table.GetString(QV_LOGIN_EMAIL), "");
}

TEST(AttributeTableSetString, ReplacesTheOldText) {
  AttributeTable table;
  // 700 characters are within the limit of 768. The short text that follows must replace them
  // completely, with no tail of the long one left.
  ASSERT_EQ(table.SetString(QV_WORLD_NAME, std::string(700, 'a').c_str()), QV_REASON_SUCCESS);
  ASSERT_EQ(table.SetString(QV_WORLD_NAME, "lobby"), QV_REASON_SUCCESS);
  EXPECT_STREQ(table.GetString(QV_WORLD_NAME), "lobby");
}

TEST(AttributeTableSetString, CountedTextEndsAtItsFirstNul) {
  AttributeTable table;
  // The view holds 3 + 1 + 1000 = 1004 characters, more than the 768 allowed, but only the 3
  // before the NUL count. Checking the limit against the full view would refuse this text.
  std::string text = "abc";
  text.push_back('\0');
  text += std::string(1000, 'z');  // past the limit only when the NUL is ignored
  EXPECT_EQ(table.SetString(QV_LOGIN_NAME, std::string_view(text)), QV_REASON_SUCCESS);
  EXPECT_STREQ(table.GetString(QV_LOGIN_NAME), "abc");
}

TEST(AttributeTableSetString, CountedTextIsNotReadPastItsEnd) {
  // A heap buffer without a terminating NUL: under ASan any over-read fails.
  std::vector<char> buffer = {'r', 'o', 'o', 'm'};
  AttributeTable table;
  EXPECT_EQ(table.SetString(QV_WORLD_NAME, std::string_view(buffer.data(), buffer.size())),
            QV_REASON_SUCCESS);
  EXPECT_STREQ(table.GetString(QV_WORLD_NAME), "room");
}

TEST(AttributeTableSetString, TextsSurviveAMoveOfTheTable) {
  AttributeTable table;
  ASSERT_EQ(table.SetString(QV_LOGIN_NAME, "bob"), QV_REASON_SUCCESS);
  const char* before = table.GetString(QV_LOGIN_NAME);
  AttributeTable moved(std::move(table));
  // Compares addresses, not characters: the move hands over the text buffer, so a pointer obtained
  // earlier still points at the text. The next line compares the characters.
  EXPECT_EQ(moved.GetString(QV_LOGIN_NAME), before);
  EXPECT_STREQ(moved.GetString(QV_LOGIN_NAME), "bob");
}

TEST(AttributeTableSetString, TablesAreIndependent) {
  AttributeTable a;
  AttributeTable b;
  ASSERT_EQ(a.SetString(QV_LOGIN_NAME, "first"), QV_REASON_SUCCESS);
  // Storing in one table must not show up in another; the values belong to the object, and only
  // the row definitions are shared.
  EXPECT_STREQ(b.GetString(QV_LOGIN_NAME), "");
  EXPECT_FALSE(b.HasString(QV_LOGIN_NAME));
}

// ---- SetData ----------------------------------------------------------------

struct DataCase {
  const char* label;
  int index;
  std::size_t size;
  bool stored;
};

TEST(AttributeTableSetData, LimitsByType) {
  const DataCase cases[] = {
      {"object password at its limit", QV_WORLD_OBJECT_PASSWORD, 255, true},
      {"object password one past", QV_WORLD_OBJECT_PASSWORD, 256, false},
      {"binary at its limit", QV_XFER_DATA, 65000, true},
      {"binary one past", QV_XFER_DATA, 65001, false},
      {"binary takes more than a password", QV_VOIP_DATA, 256, true},
      {"string attribute", QV_LOGIN_NAME, 3, false},
      {"int attribute", QV_LOGIN_OWNER, 3, false},
      {"index past the table", 628, 3, false},
      {"negative index", -1, 3, false},
  };
  for (const DataCase& c : cases) {
    AttributeTable table;
    // Object passwords and binaries are the two types that hold bytes, so only they can be given
    // old bytes first.
    const bool isData = AttributeTable::IsType(c.index, AttributeType::ObjectPassword) ||
                        AttributeTable::IsType(c.index, AttributeType::Binary);
    const uint8_t old[] = {9, 8, 7};
    if (isData) {
      ASSERT_TRUE(table.SetData(c.index, old, sizeof old)) << c.label;
    }
    std::vector<uint8_t> bytes(c.size);
    // Neighbouring bytes differ (1, 32, 63 and so on, cut to 8 bits), so a shifted or shortened
    // copy would not compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 1);
    EXPECT_EQ(table.SetData(c.index, bytes.data(), bytes.size()), c.stored) << c.label;
    const auto data = table.GetData(c.index);
    if (c.stored) {
      // The getter's result is copied into a vector so that size and contents are compared in one
      // step.
      EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), bytes) << c.label;
    } else if (isData) {
      EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), std::vector<uint8_t>(old, old + 3))
          << c.label << ": old bytes must stay";
    } else {
      EXPECT_TRUE(data.empty()) << c.label;
    }
  }
}

TEST(AttributeTableSetData, NoBytesEmptiesTheAttribute) {
  AttributeTable table;
  const uint8_t bytes[] = {1, 2, 3, 4};
  ASSERT_TRUE(table.SetData(QV_OBJECT_DATA, bytes, sizeof bytes));
  // A size of zero is a valid write that clears the attribute, not a refusal.
  EXPECT_TRUE(table.SetData(QV_OBJECT_DATA, bytes, 0));
  EXPECT_TRUE(table.GetData(QV_OBJECT_DATA).empty());

  ASSERT_TRUE(table.SetData(QV_OBJECT_DATA, bytes, sizeof bytes));
  // With a null pointer the size is ignored: the call succeeds, clears the attribute and must not
  // try to read 100 bytes.
  EXPECT_TRUE(table.SetData(QV_OBJECT_DATA, nullptr, 100));
  EXPECT_TRUE(table.GetData(QV_OBJECT_DATA).empty());
}

// ---- SetFromText ------------------------------------------------------------

struct TextIntCase {
  const char* text;
  int32_t expected;
};

// Leading white space and one sign are accepted, then digits are read up to the first other
// character. So "3.9" gives 3, and "0x1A" gives 0 because reading stops at the x. Text without a
// leading number gives 0, and a value out of range ends at the nearest limit.
TEST(AttributeTableSetFromText, IntReadsTheLeadingInteger) {
  const TextIntCase cases[] = {
      {"42", 42},
      {"42abc", 42},
      {"  -17", -17},
      {"\t\n\v\f\r 7", 7},
      {"+8", 8},
      {"007", 7},
      {"3.9", 3},
      {"1,5", 1},
      {"0x1A", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},
      {"-+5", 0},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      // Out of range: atoi is undefined here; the value saturates.
      {"2147483648", std::numeric_limits<int32_t>::max()},
      {"-2147483649", std::numeric_limits<int32_t>::min()},
      {"99999999999999999999999999", std::numeric_limits<int32_t>::max()},
      {"-99999999999999999999999999", std::numeric_limits<int32_t>::min()},
  };
  for (const TextIntCase& c : cases) {
    AttributeTable table;
    // A value that no case expects, so that a result of 0 proves the text was stored as 0 and not
    // just ignored.
    table.SetInt(QV_WORLD_CELL_LIMIT, 555);
    table.SetFromText(QV_WORLD_CELL_LIMIT, c.text);
    EXPECT_EQ(table.GetInt(QV_WORLD_CELL_LIMIT), c.expected) << '"' << c.text << '"';
  }
  AttributeTable table;
  table.SetInt(QV_WORLD_CELL_LIMIT, 555);
  table.SetFromText(QV_WORLD_CELL_LIMIT, static_cast<const char*>(nullptr));
  EXPECT_EQ(table.GetInt(QV_WORLD_CELL_LIMIT), 0);
}

// Only the first character counts, and only y or Y means yes. "Yellow" is therefore 1, while "1",
// "true" and " y" with its leading blank are 0.
TEST(AttributeTableSetFromText, BoolIsYesByFirstCharacter) {
  const TextIntCase cases[] = {
      {"yes", 1}, {"Y", 1}, {"y", 1},  {"Yellow", 1}, {"1", 0},    {"N", 0},
      {"no", 0},  {"", 0},  {" y", 0}, {"true", 0},   {"TRUE", 0},
  };
  for (const TextIntCase& c : cases) {
    AttributeTable table;
    // Starts from the opposite value, so each case passes only if the text really changes the
    // attribute.
    table.SetInt(QV_WORLD_ALLOW_FLYING, c.expected ? 0 : 1);
    table.SetFromText(QV_WORLD_ALLOW_FLYING, c.text);
    EXPECT_EQ(table.GetInt(QV_WORLD_ALLOW_FLYING), c.expected) << '"' << c.text << '"';
  }
  AttributeTable table;
  table.SetInt(QV_WORLD_ALLOW_FLYING, 1);
  table.SetFromText(QV_WORLD_ALLOW_FLYING, static_cast<const char*>(nullptr));
  EXPECT_EQ(table.GetInt(QV_WORLD_ALLOW_FLYING), 0);
}

// A text and the float it must leave behind, after any rounding from double to float.
struct TextFloatCase {
  const char* text;
  float expected;
};

// Reads the longest leading part that forms a number, decimal or hexadecimal. An exponent without
// digits is dropped, so "1e+" is 1. In hexadecimal the p exponent is a power of two: "0x1p4" is 1
// * 16 = 16, "-0X.8" is -8/16 = -0.5, and 0x232 is 512 + 48 + 2 = 562.
TEST(AttributeTableSetFromText, FloatReadsTheLeadingNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  const float fmax = std::numeric_limits<float>::max();
  const TextFloatCase cases[] = {
      {"2.5", 2.5f},
      {"-0.75", -0.75f},
      {"  +1e3", 1000.0f},
      {"2.5abc", 2.5f},
      {"1,5", 1.0f},  // a decimal comma ends the number, whatever the locale
      {".5", 0.5f},
      {"5.", 5.0f},
      {"1e", 1.0f},
      {"1e+", 1.0f},
      {"7E-1", 0.7f},
      {"0x1p4", 16.0f},
      {"-0X.8", -0.5f},
      {"0x1p+3", 8.0f},
      {"0x1p3.5", 8.0f},
      {"-0x232p+-432222", -562.0f},  // a sign after the exponent's sign ends the number
      {"0x1p-+3", 1.0f},
      {"0x1P", 1.0f},
      {"0x", 0.0f},
      {"0xg", 0.0f},
      {"abc", 0.0f},
      {"", 0.0f},
      {"--1", 0.0f},
      {"+-1", 0.0f},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e400", inf},  // beyond a double
      {"-1e400", -inf},
      {"1e39", inf},           // a double, beyond a float
      {"3.4028235e38", fmax},  // rounds down to the largest float
      {"1e-400", 0.0f},
      {"0.000000000000000000000000000000000000000000000000001e-400", 0.0f},
      {"0.0000000000000000000000000000000000000000001e500", inf},
  };
  for (const TextFloatCase& c : cases) {
    AttributeTable table;
    table.SetFloat(QV_WORLD_GRAVITY, 123.0f);
    // The text is read as a double and then narrowed. "1e39" fits a double but becomes infinity as
    // a float. With many zeros and a large exponent the final size decides: in the last case the
    // zeros take back only a few dozen of the 500 powers of ten, so the result is still infinite.
    table.SetFromText(QV_WORLD_GRAVITY, c.text);
    EXPECT_EQ(table.GetFloat(QV_WORLD_GRAVITY), c.expected) << '"' << c.text << '"';
  }
  AttributeTable table;
  table.SetFromText(QV_WORLD_GRAVITY, "nan");
  // NaN is not equal to itself, so it cannot be checked with EXPECT_EQ like the other values.
  EXPECT_TRUE(std::isnan(table.GetFloat(QV_WORLD_GRAVITY)));
  table.SetFromText(QV_WORLD_GRAVITY, "-1e-400");
  EXPECT_EQ(table.GetFloat(QV_WORLD_GRAVITY), 0.0f);
  // Minus zero compares equal to zero, so the sign is checked separately: a negative number too
  // small to hold keeps its sign.
  EXPECT_TRUE(std::signbit(table.GetFloat(QV_WORLD_GRAVITY)));
  table.SetFromText(QV_WORLD_GRAVITY, static_cast<const char*>(nullptr));
  EXPECT_EQ(table.GetFloat(QV_WORLD_GRAVITY), 0.0f);
}

// For text attributes SetFromText follows the limits of SetString, so a text that is too long is
// dropped whole and the previous one stays. The test sees this only through the value read back.
TEST(AttributeTableSetFromText, StringsGoThroughSetString) {
  AttributeTable table;
  table.SetFromText(QV_WORLD_TITLE, "Welcome");
  EXPECT_STREQ(table.GetString(QV_WORLD_TITLE), "Welcome");
  table.SetFromText(QV_WORLD_TITLE, std::string(769, 'x').c_str());
  EXPECT_STREQ(table.GetString(QV_WORLD_TITLE), "Welcome");
  table.SetFromText(QV_UNIVERSE_WELCOME_MESSAGE, std::string(3003, 'w').c_str());
  EXPECT_EQ(std::strlen(table.GetString(QV_UNIVERSE_WELCOME_MESSAGE)), 3003u);
  table.SetFromText(QV_UNIVERSE_WELCOME_MESSAGE, std::string(3004, 'v').c_str());
  // One character past 3003 is refused. The first letter is enough to tell the kept text of w from
  // the refused one of v.
  EXPECT_EQ(table.GetString(QV_UNIVERSE_WELCOME_MESSAGE)[0], 'w');
  table.SetFromText(QV_WORLD_TITLE, static_cast<const char*>(nullptr));
  // Null text is stored as a set, empty text, just as SetString does with null.
  EXPECT_TRUE(table.HasString(QV_WORLD_TITLE));
  EXPECT_STREQ(table.GetString(QV_WORLD_TITLE), "");
}

TEST(AttributeTableSetFromText, DataAndBadIndicesAreLeftAlone) {
  AttributeTable table;
  const uint8_t password[] = {'p', 'w'};
  ASSERT_TRUE(table.SetData(QV_WORLD_OBJECT_PASSWORD, password, sizeof password));
  // Byte attributes have no text form here: neither "secret" nor "1234" may be stored as bytes.
  table.SetFromText(QV_WORLD_OBJECT_PASSWORD, "secret");
  table.SetFromText(QV_VOIP_DATA, "1234");
  EXPECT_EQ(table.GetData(QV_WORLD_OBJECT_PASSWORD).size(), 2u);
  EXPECT_EQ(table.GetData(QV_WORLD_OBJECT_PASSWORD)[0], 'p');
  EXPECT_TRUE(table.GetData(QV_VOIP_DATA).empty());
  // There is no row to check afterwards; these calls only have to return without touching memory
  // outside the table.
  table.SetFromText(628, "1");
  table.SetFromText(-1, "1");
  table.SetFromText(std::numeric_limits<int>::max(), "1");
}

// ---- Number parsers ---------------------------------------------------------

TEST(AttributeTableParse, CountedTextsAreNotReadPastTheirEnd) {
  // No terminating NUL after the digits: the view's end is the number's end.
  std::vector<char> digits = {'1', '2', '3'};
  // The view covers two of the three digits, so the result is 12. Reading on to the next non-digit
  // would give 123.
  EXPECT_EQ(AttributeTable::ParseIntPrefix(std::string_view(digits.data(), 2)), 12);
  EXPECT_EQ(AttributeTable::ParseIntPrefix(std::string_view(digits.data(), digits.size())), 123);
  std::vector<char> number = {'2', '.', '5', 'e', '1'};
  // The same buffer gives 2.5 from its first three characters and 2.5e1 = 25 from all five, so the
  // exponent is read only when the view includes it.
  EXPECT_EQ(AttributeTable::ParseFloatPrefix(std::string_view(number.data(), 3)), 2.5);
  EXPECT_EQ(AttributeTable::ParseFloatPrefix(std::string_view(number.data(), number.size())), 25.0);
  std::vector<char> sign = {' ', '-'};
  // White space and a sign use up the whole view. The parser has to notice the end before looking
  // for a digit, and returns 0.
  EXPECT_EQ(AttributeTable::ParseIntPrefix(std::string_view(sign.data(), sign.size())), 0);
  EXPECT_EQ(AttributeTable::ParseFloatPrefix(std::string_view(sign.data(), sign.size())), 0.0);
}

TEST(AttributeTableParse, FloatKeepsDoublePrecision) {
  EXPECT_EQ(AttributeTable::ParseFloatPrefix("0.1"), 0.1);
  EXPECT_EQ(AttributeTable::ParseFloatPrefix("123456789.125"), 123456789.125);
}

}  // namespace
