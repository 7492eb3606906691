// The development server's universe and world roles on their own: accounts,
// digests, tickets, worlds, and the --world and --user options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/name_checks.h"
#include "devserver/dev_server_args.h"
#include "devserver/login_roles.h"

namespace {

// The log callback is a no-op, so whatever the server logs stays out of the test output.
DevServerOptions Options() {
  DevServerOptions options;
  options.universePort = 0;
  options.log = [](const std::string&) {};
  return options;
}

// Googletest builds a new fixture, and so a new server, for each test. The tests make their
// LoginRoles as locals and call them directly. Those locals are destroyed before the fixture
// destroys the server they were given.
class LoginRolesTest : public ::testing::Test {
 protected:
  LoginRolesTest() : server(Options()) {}

  DevServer server;
};

TEST_F(LoginRolesTest, AccountsAreNumberedFrom1000InOrder) {
  // Names match without regard to case, so "BOB" is dropped as a repeat of "bob" and uses up no
  // number: alice gets 1001 and carol 1002, not 1003.
  LoginRoles roles(server, {{"bob", "a"}, {"alice", "b"}, {"BOB", "c"}, {"carol", "d"}}, {});
  const std::vector<DevAccount>& accounts = roles.universe.accounts();
  // This has to stop the test on failure, because the lines below index up to accounts[2].
  ASSERT_EQ(accounts.size(), 3u);  // a repeated name keeps the first account
  EXPECT_EQ(accounts[0].citizen, 1000);
  EXPECT_EQ(accounts[1].citizen, 1001);
  EXPECT_EQ(accounts[2].name, "carol");
  EXPECT_EQ(accounts[2].citizen, 1002);
  ASSERT_NE(roles.universe.account("ALICE"), nullptr);
  EXPECT_EQ(roles.universe.account("ALICE")->citizen, 1001);
  EXPECT_EQ(roles.universe.account("dave"), nullptr);
  EXPECT_EQ(roles.universe.accountOf(1002)->name, "carol");
  EXPECT_EQ(roles.universe.accountOf(999), nullptr);
}

// The server's digests are its own code; they must agree with the client's.
TEST_F(LoginRolesTest, DigestsAgreeWithTheClients) {
  // The passwords cover one byte, a few bytes, exactly sixteen bytes, and two non-ASCII letters in
  // UTF-8 that take four bytes.
  for (const std::string password : {"a", "secret", "sixteen-chars-pw", "\xC3\xA4\xC3\xB6"}) {
    const std::optional<MD5::Digest> client = login_checks::PasswordDigest(password);
    // The client's digest is optional, and it is dereferenced below, so a missing one must end the
    // test here.
    ASSERT_TRUE(client);
    const std::array<uint8_t, 16> server = UniverseRole::passwordDigest(password);
    // The two digest types differ, so they are compared byte by byte. The length comes from the
    // server's sixteen bytes.
    EXPECT_TRUE(std::equal(server.begin(), server.end(), client->begin())) << password;
  }
  EXPECT_EQ(UniverseRole::passwordDigest(""), (std::array<uint8_t, 16>{}));
  const MD5::Digest client = login_checks::LoginDigest(1992, "bob");
  const std::array<uint8_t, 16> server = UniverseRole::loginDigest(1992, "bob");
  EXPECT_TRUE(std::equal(server.begin(), server.end(), client.begin()));
}

TEST_F(LoginRolesTest, TicketsWorkOnceForTheirKind) {
  LoginRoles roles(server, {}, {});
  const DevTicket ticket = roles.universe.issueTicket(DevTicketKind::World, 7, "Lobby");
  EXPECT_EQ(roles.universe.outstandingTickets(), 1u);
  // Another kind, a changed byte, a short copy: refused, and the ticket stays.
  EXPECT_FALSE(roles.universe.redeemTicket(DevTicketKind::Voipcast, ticket.bytes));
  // The change is made to a copy, since the unchanged bytes are needed for the successful
  // redemption further down.
  std::array<uint8_t, 255> changed = ticket.bytes;
  // Flipping one bit at index 200 of 255 shows that the match covers the far part of the ticket
  // and not just its start.
  changed[200] ^= 0x80;
  EXPECT_FALSE(roles.universe.redeemTicket(DevTicketKind::World, changed));
  EXPECT_FALSE(roles.universe.redeemTicket(DevTicketKind::World,
                                           std::span<const uint8_t>(ticket.bytes).first(254)));
  EXPECT_EQ(roles.universe.outstandingTickets(), 1u);

  // Only the kind and the bytes go in. The session and world that come back are those given when
  // the ticket was issued.
  const std::optional<DevTicket> redeemed =
      roles.universe.redeemTicket(DevTicketKind::World, ticket.bytes);
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->session, 7);
  EXPECT_EQ(redeemed->world, "Lobby");
  // The same call succeeded just above, so the refusal here comes from the ticket being used up.
  EXPECT_FALSE(roles.universe.redeemTicket(DevTicketKind::World, ticket.bytes));
  EXPECT_EQ(roles.universe.outstandingTickets(), 0u);
}

TEST_F(LoginRolesTest, ANewTicketReplacesTheSessionsOldOne) {
  LoginRoles roles(server, {}, {});
  const DevTicket first = roles.universe.issueTicket(DevTicketKind::World, 7, "Lobby");
  const DevTicket second = roles.universe.issueTicket(DevTicketKind::World, 7, "Lobby");
  // Tickets are replaced per session and kind. Of the four issued, only the first is displaced, by
  // the second World ticket for session 7. Session 8 and the Xfer ticket stand beside it, which
  // leaves three.
  roles.universe.issueTicket(DevTicketKind::World, 8, "Lobby");
  roles.universe.issueTicket(DevTicketKind::Xfer, 7, "");
  EXPECT_EQ(roles.universe.outstandingTickets(), 3u);
  EXPECT_FALSE(roles.universe.redeemTicket(DevTicketKind::World, first.bytes));
  EXPECT_TRUE(roles.universe.redeemTicket(DevTicketKind::World, second.bytes));
  // Even with identical arguments the bytes differ, otherwise the replaced ticket would still
  // redeem.
  EXPECT_NE(first.bytes, second.bytes);
}

TEST_F(LoginRolesTest, WorldsDefaultAndLookup) {
  LoginRoles none(server, {}, {});
  ASSERT_EQ(none.world.worlds().size(), 1u);
  EXPECT_EQ(none.world.worlds()[0].name, "RARidivur");

  // The list shrinks from four to two: "lobby" repeats "Lobby" in another case and the empty name
  // is skipped. The first spelling is the one kept.
  LoginRoles some(server, {}, {"Lobby", "lobby", "", "Garden"});
  ASSERT_EQ(some.world.worlds().size(), 2u);
  EXPECT_EQ(some.world.worlds()[1].name, "Garden");
  ASSERT_NE(some.world.world("LOBBY"), nullptr);
  EXPECT_EQ(some.world.world("LOBBY")->name, "Lobby");
  // The default world appears only when no world is named, not in addition to the named ones.
  EXPECT_EQ(some.world.world("RARidivur"), nullptr);
  // The look-up ignores case, but the address carries the configured spelling, so "garden" yields
  // "Garden".
  const std::optional<UniverseRole::WorldAddress> address = some.world.address("garden");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->name, "Garden");
  EXPECT_FALSE(some.world.address("nowhere"));
}

TEST(DevServerArgs, WorldAndUserOptions) {
  // The two options are interleaved on purpose: repeats of each add to its own list, in the order
  // given.
  const char* argv[] = {"devserver", "--user", "bob:secret", "--world", "Lobby",
                        "--world",   "Garden", "--user",     "alice:pw"};
  DevServerOptions options;
  std::string error;
  ASSERT_EQ(parseDevServerArgs(9, argv, options, error), DevServerArgsResult::Run) << error;
  EXPECT_EQ(options.worlds, (std::vector<std::string>{"Lobby", "Garden"}));
  ASSERT_EQ(options.users.size(), 2u);
  EXPECT_EQ(options.users[1].name, "alice");

  const char* empty[] = {"devserver", "--world", ""};
  DevServerOptions refused;
  EXPECT_EQ(parseDevServerArgs(3, empty, refused, error), DevServerArgsResult::Error);
  // The array ends right after the option with no null entry, so the parser must check the count
  // before it reads a value.
  const char* missing[] = {"devserver", "--world"};
  EXPECT_EQ(parseDevServerArgs(2, missing, refused, error), DevServerArgsResult::Error);
}

TEST(DevServerArgs, PasswordNeverInTheError) {
  // The faulty option comes after a valid --user, so parsing fails with the password already among
  // the arguments.
  const char* argv[] = {"devserver", "--user", "bob:hunter2", "--bogus"};
  DevServerOptions options;
  std::string error;
  EXPECT_EQ(parseDevServerArgs(4, argv, options, error), DevServerArgsResult::Error);
  EXPECT_EQ(error.find("hunter2"), std::string::npos);
}

}  // namespace
