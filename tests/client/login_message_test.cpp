// The login message: which records, in which order, with which values, and
// the cases where nothing may be built.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "client/name_checks.h"
#include "client/qv_api.h"
#include "client/universe_login.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

using universe_login::BuildLoginMessage;

// Checks what BuildLoginMessage makes of an attribute table: the tags and their order, the values,
// the digests, and the codes returned for input it refuses. The expected digests are computed here
// with OpenSSL from hand-laid bytes, so they pin down the exact layout that is hashed. Tests on
// the fixture share one table and one message between their Build() calls, while the refusal rows
// each start with new ones. The last test serializes a message and searches its bytes for the
// passwords.
constexpr int32_t kClientNumber = 1992;
constexpr int32_t kClientId = 0x1234567;

// Keeps the order of the records, so comparing with a full list also catches an extra, missing or
// moved record.
std::vector<uint16_t> Tags(const ProtocolMessage& message) {
  std::vector<uint16_t> tags;
  for (const auto& record : message.Records()) tags.push_back(record->Tag());
  return tags;
}

std::vector<uint8_t> Bytes(std::span<const uint8_t> span) {
  return {span.begin(), span.end()};
}

// The vector has its 16 bytes, the size of an MD5 digest, before the call, because EVP_Digest
// writes into it and does not grow it.
std::vector<uint8_t> Md5(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(16);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr);
  return out;
}

// The first four bytes are kClientNumber (0xC8 + 7 * 256 = 1992) and have to change with it. The
// name follows without a length or a terminator, so "bob" gives seven bytes to hash.
std::vector<uint8_t> LoginDigestOver(const std::string& name) {
  std::vector<uint8_t> input = {0xC8, 0x07, 0x00, 0x00};  // 1992, little-endian
  input.insert(input.end(), name.begin(), name.end());
  return Md5(input);
}

// Hashes the length as four bytes, low byte first, and then the password backwards: "secret"
// becomes 06 00 00 00 followed by "terces".
std::vector<uint8_t> PasswordDigestOf(const std::string& password) {
  std::vector<uint8_t> input = {static_cast<uint8_t>(password.size()), 0, 0, 0};
  input.insert(input.end(), password.rbegin(), password.rend());
  return Md5(input);
}

class LoginMessage : public ::testing::Test {
 protected:
  // Fills the fixture's message and may also change its attributes, since leading asterisks are
  // removed from the stored name.
  int32_t Build() { return BuildLoginMessage(attributes, kClientNumber, kClientId, message); }

  AttributeTable attributes;
  ProtocolMessage message;
};

TEST_F(LoginMessage, CitizenRecordsInOrder) {
  attributes.SetString(QV_LOGIN_NAME, "bob");
  attributes.SetString(QV_LOGIN_PASSWORD, "secret");
  attributes.SetString(QV_LOGIN_EMAIL, "bob@example.org");
  attributes.SetString(QV_LOGIN_APPLICATION, "{ \"OS\":\"test\" }");
  ASSERT_EQ(Build(), 0);

  EXPECT_EQ(message.Type(), MSG_LOGIN);
  EXPECT_EQ(Tags(message), (std::vector<uint16_t>{68, 67, 17, 16, 211, 96, 95, 94, 6}));
  EXPECT_EQ(message.GetInt(68), 1992);
  EXPECT_EQ(message.GetInt(67), 8);
  EXPECT_EQ(message.GetInt(211), 589825);
  EXPECT_EQ(message.GetInt(6), kClientId);
  EXPECT_EQ(message.GetString(96), "bob");
  EXPECT_EQ(message.GetString(95), "bob@example.org");
  EXPECT_EQ(message.GetString(94), "{ \"OS\":\"test\" }");
  EXPECT_EQ(Bytes(message.GetData(17)), PasswordDigestOf("secret"));
  EXPECT_EQ(Bytes(message.GetData(16)), LoginDigestOver("bob"));
}

// The shortened name is also written back to the table, so name attribute, record 96 and digest
// all agree.
TEST_F(LoginMessage, LeadingAsterisksAreDroppedAndTheDigestIsOverTheShortName) {
  attributes.SetString(QV_LOGIN_NAME, "**bob");
  attributes.SetString(QV_LOGIN_PASSWORD, "secret");
  ASSERT_EQ(Build(), 0);
  EXPECT_STREQ(attributes.GetString(QV_LOGIN_NAME), "bob");
  EXPECT_EQ(message.GetString(96), "bob");
  EXPECT_EQ(Bytes(message.GetData(16)), LoginDigestOver("bob"));
}

// The asterisks are removed before the length check, and the stored name stays shortened even
// though the call is refused. A name that was empty from the start is no error, see
// WithoutANameOnlyTheFixedRecords.
TEST_F(LoginMessage, OnlyAsterisksLeaveAnEmptyNameThatIsTooShort) {
  attributes.SetString(QV_LOGIN_NAME, "***");
  EXPECT_EQ(Build(), QV_REASON_NAME_TOO_SHORT);
  EXPECT_STREQ(attributes.GetString(QV_LOGIN_NAME), "");
}

// Zeros stand in for the digest here. Hashing an empty password would give the MD5 of four zero
// bytes instead.
TEST_F(LoginMessage, EmptyPasswordSendsSixteenZeroBytes) {
  attributes.SetString(QV_LOGIN_NAME, "bob");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(Bytes(message.GetData(17)), std::vector<uint8_t>(16, 0));
}

// The quotes belong to the name and are hashed with it.
TEST_F(LoginMessage, TouristWithoutPasswordSendsZeroDigest) {
  attributes.SetString(QV_LOGIN_NAME, "\"guest\"");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(Tags(message), (std::vector<uint16_t>{68, 67, 17, 16, 211, 96, 95, 94, 6}));
  EXPECT_EQ(Bytes(message.GetData(17)), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(Bytes(message.GetData(16)), LoginDigestOver("\"guest\""));
}

TEST_F(LoginMessage, TouristWithPasswordIsRefused) {
  attributes.SetString(QV_LOGIN_NAME, "\"guest\"");
  attributes.SetString(QV_LOGIN_PASSWORD, "secret");
  EXPECT_EQ(Build(), -1);
}

// The privilege records 100 and 18 and the second password 375 go between the two digests, 17 and
// 16.
TEST_F(LoginMessage, PrivilegeRecordsFollowThePasswordDigest) {
  attributes.SetString(QV_LOGIN_NAME, "bob");
  attributes.SetString(QV_LOGIN_PASSWORD, "secret");
  attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  attributes.SetString(QV_LOGIN_PRIVILEGE_PASSWORD, "other");
  attributes.SetString(QV_CITIZEN_SEC_PASSWORD, "second");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(Tags(message),
            (std::vector<uint16_t>{68, 67, 17, 100, 18, 375, 16, 211, 96, 95, 94, 6}));
  EXPECT_EQ(message.GetInt(100), 1001);
  EXPECT_EQ(Bytes(message.GetData(18)), PasswordDigestOf("other"));
  EXPECT_EQ(message.GetString(375), "second");
}

// Half a privilege is no error: the message is still built, without the record for the half that
// was given.
TEST_F(LoginMessage, PrivilegeNeedsBothNumberAndPassword) {
  attributes.SetString(QV_LOGIN_NAME, "bob");
  attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(message.Find(100, WIRE_INT), nullptr);

  attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 0);
  attributes.SetString(QV_LOGIN_PRIVILEGE_PASSWORD, "other");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(message.Find(18, WIRE_DATA), nullptr);
}

// Both digests, 17 and 16, are missing, yet record 96 is still sent with an empty text.
TEST_F(LoginMessage, WithoutANameOnlyTheFixedRecords) {
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(Tags(message), (std::vector<uint16_t>{68, 67, 211, 96, 95, 94, 6}));
  EXPECT_EQ(message.GetString(96), "");
}

// Calls the builder directly because Build() always passes kClientId.
TEST_F(LoginMessage, ClientIdZeroIsLeftOut) {
  attributes.SetString(QV_LOGIN_NAME, "bob");
  ASSERT_EQ(BuildLoginMessage(attributes, kClientNumber, 0, message), 0);
  EXPECT_EQ(message.Find(6, WIRE_INT), nullptr);
}

struct RefusalCase {
  const char* label;
  const char* name;
  const char* password;
  int32_t privilegeNumber;
  const char* privilegePassword;
  int32_t expected;
};

// Not derived from LoginMessage, so the test body makes its own table and message.
class LoginRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LoginRefusal, NothingToSend) {
  const RefusalCase& c = GetParam();
  AttributeTable attributes;
  ProtocolMessage message;
  attributes.SetString(QV_LOGIN_NAME, c.name);
  attributes.SetString(QV_LOGIN_PASSWORD, c.password);
  attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, c.privilegeNumber);
  attributes.SetString(QV_LOGIN_PRIVILEGE_PASSWORD, c.privilegePassword);
  EXPECT_EQ(BuildLoginMessage(attributes, kClientNumber, kClientId, message), c.expected)
      << c.label;
}

// Three characters are too short for either password and 17 are too long. The last row shows the
// order of the checks: "x" would be too short for a citizen, but a tourist with any password gets
// -1 first.
INSTANTIATE_TEST_SUITE_P(
    Checks, LoginRefusal,
    ::testing::Values(
        RefusalCase{"name too short", "b", "", 0, "", QV_REASON_NAME_TOO_SHORT},
        RefusalCase{"name with bracket", "b[b", "", 0, "", QV_REASON_NAME_INVALID_CHARACTER},
        RefusalCase{"password too short", "bob", "abc", 0, "", QV_REASON_PASSWORD_TOO_SHORT},
        RefusalCase{"password too long", "bob", "abcdefghijklmnopq", 0, "",
                    QV_REASON_PASSWORD_TOO_LONG},
        RefusalCase{"privilege password too short", "bob", "secret", 5, "abc",
                    QV_REASON_PRIVILEGE_PASSWORD_TOO_SHORT},
        RefusalCase{"privilege password too long", "bob", "secret", 5, "abcdefghijklmnopq",
                    QV_REASON_PRIVILEGE_PASSWORD_TOO_LONG},
        RefusalCase{"tourist name too short", "\"", "", 0, "", QV_REASON_NAME_TOO_SHORT},
        RefusalCase{"tourist with password", "\"guest\"", "x", 0, "", -1}));

// The passwords leave only as digests: their text is nowhere in the bytes.
TEST_F(LoginMessage, PasswordsNeverTravelInClear) {
  attributes.SetString(QV_LOGIN_NAME, "bob");
  attributes.SetString(QV_LOGIN_PASSWORD, "Zq9Secret");
  attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  attributes.SetString(QV_LOGIN_PRIVILEGE_PASSWORD, "Zq9Other");
  ASSERT_EQ(Build(), 0);
  std::vector<uint8_t> wire(ProtocolMessage::kMaxSize);
  size_t length = 0;
  ASSERT_TRUE(message.Serialize(wire.data(), wire.size(), length));
  // Built from a range, so zero bytes in the message do not end the string and the search covers
  // all of it.
  const std::string bytes(wire.begin(), wire.begin() + static_cast<long>(length));
  // The reversed spellings are searched too, because the digest input holds the password
  // backwards.
  for (const std::string secret : {"Zq9Secret", "terceS9qZ", "Zq9Other", "rehtO9qZ"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
