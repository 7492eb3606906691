// The message helpers every role of the development server shares, and the
// way the social roles find the account a client names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/role_message.h"
#include "devserver/social_common.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

TEST(RoleMessage, TextsAreCutToTheLimitAndNeverPadded) {
  // A text of exactly the limit must come back whole, while one more byte loses just that byte, so
  // the pair pins the boundary.
  const std::string longest(role_message::kMaxText, 'a');
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"", role_message::kMaxText, ""},
      {"Lobby", role_message::kMaxText, "Lobby"},
      {longest, role_message::kMaxText, longest},
      {longest + "b", role_message::kMaxText, longest},
      {"telegram", 4, "tele"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    // A failure prints the sizes instead of the text, which can be as long as the limit.
    EXPECT_EQ(role_message::cut(c.text, c.max), c.expected) << c.text.size() << " " << c.max;
  }
}

TEST(RoleMessage, AReplyOpensWithItsReasonInTheServersHeaderForm) {
  // Zero must still be written as a record, and -1 must come back with its sign.
  for (const int32_t reason : {0, 27, 67, -1}) {
    ProtocolMessage reply = role_message::withReason(MSG_ENTER, reason);
    // A second record is added so that the checks below can tell that the reason is first, not
    // merely present.
    reply.AddInt(88, 5);
    EXPECT_EQ(reply.Type(), MSG_ENTER);
    EXPECT_EQ(reply.Version(), role_message::kVersion);
    ASSERT_EQ(reply.RecordCount(), 2u);
    EXPECT_EQ(reply.Records().front()->Tag(), TAG_REASON);
    EXPECT_EQ(reply.GetInt(TAG_REASON), reason);
  }
  const ProtocolMessage plain = role_message::message(MSG_TELEGRAM_NOTIFY);
  EXPECT_EQ(plain.Type(), MSG_TELEGRAM_NOTIFY);
  EXPECT_EQ(plain.Version(), role_message::kVersion);
  // Without a reason the message starts with no records at all, not with a reason of zero.
  EXPECT_EQ(plain.RecordCount(), 0u);
}

TEST(SocialAccounts, OneLeadingStarOfTheCitizenFormIsDropped) {
  DevServerOptions options;
  options.universePort = 0;
  options.log = [](const std::string&) {};
  DevServer server(options);
  const std::string longName(role_message::kMaxText, 'x');
  // Numbers follow the list order, so bob is 1000, the value the table below expects.
  LoginRoles roles(server, {{"bob", "a"}, {longName, "c"}}, {});
  const DevAccount* longAccount = roles.universe.account(longName);
  // The table below reads the citizen through this pointer.
  ASSERT_NE(longAccount, nullptr);
  struct Case {
    std::string named;
    int32_t citizen;  // 0: no account
  } cases[] = {
      {"bob", 1000}, {"*bob", 1000},
      {"BOB", 1000}, {"**bob", 0},
      {"*", 0},      {"", 0},
      {"carol", 0},  {longName + "y", longAccount->citizen},  // cut before the look-up
  };
  for (const Case& c : cases) {
    const DevAccount* account = social::accountNamed(roles.universe, c.named);
    // Zero can stand for "not found" because account numbers start at 1000.
    EXPECT_EQ(account != nullptr ? account->citizen : 0, c.citizen) << c.named;
  }
}

}  // namespace
