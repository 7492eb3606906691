// Boundary tables of the login name and password checks, and the password
// digest against an independent MD5.
#include "client/name_checks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/qv_api.h"

namespace {

// The count is of copies, not bytes: twenty copies of a two-byte character make 40 bytes but 20
// characters. The tables use this to tell a limit on characters from one on bytes. A count of 0
// gives an empty string.
std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A mail-form name of exactly n characters: "a...a@b.c".
std::string MailName(size_t n) {
  // The suffix takes four of the characters, so n must be at least 4; a smaller n would wrap
  // around in size_t. MailName(64) is 60 times "a" plus "@b.c".
  return Repeat("a", n - 4) + "@b.c";
}

// An expected value of 0 means the name is accepted. The label is there for the failure message,
// since several names hold bytes that do not print.
struct NameCase {
  const char* label;
  std::string name;
  int32_t tourist;
  int32_t expected;
};

class NameCheckTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCheckTable, GivesTheReason) {
  const NameCase& c = GetParam();
  // The name goes in as a C string, so a row cannot test a NUL inside a name: the check would see
  // the part before it.
  EXPECT_EQ(qv_name_check(c.name.c_str(), c.tourist), c.expected) << c.label;
}

// One character each, in two, three and four bytes of UTF-8. Rows built from them keep the
// character count at a limit while the byte count goes far past it: 20 of the last are 80 bytes
// and still pass as a name.
const std::string kUmlaut = "\xC3\xA4";         // U+00E4, two bytes
const std::string kEuro = "\xE2\x82\xAC";       // U+20AC, three bytes
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

// Limits are tested on both sides: 2 to 20 characters, or up to 64 when the name has both "@" and
// ".". Rows that break two rules fix which reason wins: twenty "a" and an "@" are 21 characters
// without a dot, and the length is reported before the character. Some literals are split because
// a hex escape takes every hex digit that follows, so "\xFF" and "b" in one literal would be read
// as a single number.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, NameCheckTable,
    ::testing::Values(
        NameCase{"empty", "", 0, QV_REASON_NAME_TOO_SHORT},
        NameCase{"one character", "a", 0, QV_REASON_NAME_TOO_SHORT},
        NameCase{"two characters", "ab", 0, 0},
        NameCase{"twenty characters", Repeat("b", 20), 0, 0},
        NameCase{"twenty-one characters", Repeat("b", 21), 0, QV_REASON_NAME_TOO_LONG},
        NameCase{"mail form of 64", MailName(64), 0, 0},
        NameCase{"mail form of 65", MailName(65), 0, QV_REASON_NAME_TOO_LONG},
        NameCase{"mail form of 21 is not too long", MailName(21), 0, 0},
        NameCase{"dot alone of 21 is too long", Repeat("a", 20) + ".", 0, QV_REASON_NAME_TOO_LONG},
        NameCase{"at sign without dot", "bob@home", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"at sign without dot, too long first", Repeat("a", 20) + "@", 0,
                 QV_REASON_NAME_TOO_LONG},
        NameCase{"dot without at sign", "bob.smith", 0, 0},
        NameCase{"leading blank", " bob", 0, QV_REASON_NAME_LEADING_BLANK},
        NameCase{"trailing blank", "bob ", 0, QV_REASON_NAME_TRAILING_BLANK},
        NameCase{"inner blank", "bob smith", 0, 0},
        NameCase{"leading blank in mail form", " bob@b.c", 0, QV_REASON_NAME_LEADING_BLANK},
        NameCase{"opening bracket", "[bot", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"closing bracket inside", "bo]b", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"bracket even for a tourist", "\"[x]\"", 1, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"quote for a citizen", "\"guest\"", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"quote for a tourist", "\"guest\"", 1, 0},
        NameCase{"two umlauts", Repeat(kUmlaut, 2), 0, 0},
        NameCase{"one three-byte character", kEuro, 0, QV_REASON_NAME_TOO_SHORT},
        NameCase{"twenty two-byte characters", Repeat(kUmlaut, 20), 0, 0},
        NameCase{"twenty-one two-byte characters", Repeat(kUmlaut, 21), 0, QV_REASON_NAME_TOO_LONG},
        NameCase{"twenty four-byte characters", Repeat(kEmoji, 20), 0, 0},
        NameCase{"mixed multibyte name", "J" + kUmlaut + "rg " + kEuro, 0, 0},
        NameCase{"lone continuation byte", "ab\x80", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"byte that never starts a character",
                 "a\xFF"
                 "b",
                 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"overlong slash",
                 "\xC0\xAF"
                 "ab",
                 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"truncated sequence at the end", "ab\xE2\x82", 0,
                 QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"surrogate", "ab\xED\xA0\x80", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"past U+10FFFF", "ab\xF4\x90\x80\x80", 0, QV_REASON_NAME_INVALID_CHARACTER},
        NameCase{"a very long name", Repeat("x", 5000), 0, QV_REASON_NAME_TOO_LONG}));

TEST(NameCheck, NullIsTooShort) {
  EXPECT_EQ(qv_name_check(nullptr, 0), QV_REASON_NAME_TOO_SHORT);
}

// Each password runs through both checks, which share their limits but report different reasons.
// They part on the empty password: the plain check accepts it with 0, the privilege check calls it
// too short.
struct PasswordCase {
  std::string password;
  int32_t expected;
  int32_t expectedPrivilege;
};

class PasswordCheckTable : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordCheckTable, GivesTheReason) {
  const PasswordCase& c = GetParam();
  // The message gives the size instead of the text, as some rows are not valid UTF-8.
  EXPECT_EQ(qv_password_check(c.password.c_str()), c.expected) << c.password.size() << " bytes";
  EXPECT_EQ(qv_privilege_password_check(c.password.c_str()), c.expectedPrivilege)
      << c.password.size() << " bytes";
}

// The accepted range is 4 to 16 characters. Three euro signs are 9 bytes but still too short.
// Malformed bytes, which make a name invalid, do not make a password invalid.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, PasswordCheckTable,
    ::testing::Values(PasswordCase{"", 0, QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT},
                      PasswordCase{"abc", QV_REASON_PASSWORD_TOO_SHORT,
                                   QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT},
                      PasswordCase{"abcd", 0, 0}, PasswordCase{Repeat("p", 16), 0, 0},
                      PasswordCase{Repeat("p", 17), QV_REASON_PASSWORD_TOO_LONG,
                                   QV_REASON_PRIVILEGE_PASSWORD_TOO_LONG},
                      // Characters, not bytes: 16 four-byte characters are 64 bytes.
                      PasswordCase{Repeat(kEmoji, 16), 0, 0},
                      PasswordCase{Repeat(kEmoji, 17), QV_REASON_PASSWORD_TOO_LONG,
                                   QV_REASON_PRIVILEGE_PASSWORD_TOO_LONG},
                      PasswordCase{Repeat(kEuro, 3), QV_REASON_PASSWORD_TOO_SHORT,
                                   QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT},
                      PasswordCase{Repeat(kEuro, 4), 0, 0},
                      // Bytes that are not UTF-8 count one character each.
                      PasswordCase{"\xFF\xFE\xFD\xFC", 0, 0},
                      PasswordCase{"\xFF\xFE\xFD", QV_REASON_PASSWORD_TOO_SHORT,
                                   QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT}));

// Null gets the same two answers as the empty password in the table.
TEST(PasswordCheck, NullPasswords) {
  EXPECT_EQ(qv_password_check(nullptr), 0);
  EXPECT_EQ(qv_privilege_password_check(nullptr), QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT);
}

// ---- digests ----------------------------------------------------------------

std::array<uint8_t, 16> Md5(const std::vector<uint8_t>& data) {
  std::array<uint8_t, 16> out{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr);
  return out;
}

// Length as 4 little-endian bytes, then the text reversed.
std::array<uint8_t, 16> ExpectedPasswordDigest(const std::string& text) {
  // Two length bytes are enough here because the texts passed in have at most 254 bytes; the upper
  // two stay zero. For "secret" the input is 06 00 00 00 and then "terces".
  std::vector<uint8_t> input = {static_cast<uint8_t>(text.size()),
                                static_cast<uint8_t>(text.size() >> 8), 0, 0};
  // The reversal is by byte, not by character, so a four-byte character goes in as 80 98 9F F0.
  input.insert(input.end(), text.rbegin(), text.rend());
  return Md5(input);
}

// The 254-byte text is the longest that gets a digest; the next test shows 255 being refused. The
// 120-byte text makes MD5 run over more than one 64-byte block.
TEST(PasswordDigest, LengthThenReversedBytes) {
  for (const std::string& text : {std::string("a"), std::string("secret"), Repeat("xy", 60),
                                  Repeat("z", 254), Repeat(kEmoji, 4)}) {
    std::array<uint8_t, 16> out{};
    qv_password_digest(text.c_str(), out.data());
    EXPECT_EQ(out, ExpectedPasswordDigest(text)) << text.size() << " bytes";
  }
}

TEST(PasswordDigest, EmptyNullAndOverlongLeaveTheOutputAlone) {
  std::array<uint8_t, 16> untouched;
  // A nonzero pattern, so that an output cleared to zero would be noticed as well as a written
  // digest.
  untouched.fill(0xA5);
  // The cast gives both list elements the type const char*; a bare nullptr next to "" would not
  // let the list type be deduced.
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    std::array<uint8_t, 16> out = untouched;
    qv_password_digest(text, out.data());
    EXPECT_EQ(out, untouched);
  }
  for (size_t length : {255u, 256u, 4096u}) {
    const std::string text = Repeat("q", length);
    std::array<uint8_t, 16> out = untouched;
    qv_password_digest(text.c_str(), out.data());
    EXPECT_EQ(out, untouched) << length;
  }
}

TEST(LoginDigest, ClientNumberLittleEndianThenName) {
  const MD5::Digest digest = login_checks::LoginDigest(1992, "bob");
  // 1992 is 0x07C8, so the low byte C8 comes first. Unlike the password digest, the name has no
  // length in front and is not reversed.
  const std::vector<uint8_t> input = {0xC8, 0x07, 0x00, 0x00, 'b', 'o', 'b'};
  const std::array<uint8_t, 16> expected = Md5(input);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected.begin()));
}

// The checks keep no state between calls: many threads checking different
// names at once each get their own answer.
TEST(NameCheck, RegressionSharedBuffersConcurrentChecksAgree) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"alice", 0},   {Repeat("b", 21), QV_REASON_NAME_TOO_LONG},
      {" carl", 109}, {"dave ", 111},
      {"e", 113},     {Repeat(kUmlaut, 20), 0}};
  std::vector<std::thread> threads;
  // Sized before the threads start, with one slot for each thread, so the counters need no lock.
  // They are read after the joins.
  std::vector<int> wrong(cases.size(), 0);
  for (size_t t = 0; t < cases.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; the rest can be
    // captured by reference since the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (qv_name_check(cases[t].first.c_str(), 0) != cases[t].second) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < cases.size(); ++t) EXPECT_EQ(wrong[t], 0) << cases[t].first;
}

}  // namespace
