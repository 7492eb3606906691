// Room and member records: what the readers take from a payload, what the
// writers put in one, and the room and member tables they fill.
#include "voip_client/channel_records.h"

#include <gtest/gtest.h>

#include "voip_client/member_list.h"
#include "voip_client/room_list.h"

namespace {

using channel_records::MemberRecord;
using channel_records::RoomRecord;

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// A record is id=a|b|c~name followed by ';', and RoomRecord keeps the id, the first two numbers
// after '=' and the name. The third is needed but not kept: "-4=1|2|3~Neg;" reads as {-4, 1, 2,
// "Neg"}. A bad record costs only itself, and reading goes on after its ';'. The NUL case passes
// its length, 14 + 1 + 15 = 30, because a std::string built from the bare literal would already
// end at the NUL.
TEST(RoomRecords, PayloadsAsTheServerSendsThem) {
  const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  // A record of 256 characters before its ';' (the limit is 255).
  const std::string long256 = "9=1|0|0~" + Repeat('x', 256 - 8);
  // The prefix "9=1|0|0~" has 8 characters, so the record is exactly 255 long without its ';'. The
  // record limit and the name limit are separate: this record is read, yet its name is still cut
  // to 21.
  const std::string long255 = "9=1|0|0~" + Repeat('y', 255 - 8);
  struct Case {
    const char* what;
    std::string payload;
    std::vector<RoomRecord> expected;
  } cases[] = {
      {"two rooms", "7=3|0|0~Lobby;8=5|16|0~Studio;", {{7, 3, 0, "Lobby"}, {8, 5, 16, "Studio"}}},
      {"no name", "8=6|16|0~;", {{8, 6, 16, ""}}},
      {"no tilde", "8=6|16|0;", {{8, 6, 16, ""}}},
      {"last record without ';' is not read",
       "7=3|0|0~Lobby;8=5|16|0~Studio",
       {{7, 3, 0, "Lobby"}}},
      {"three numbers skipped, next read", "7=3|0~Lobby;8=5|16|0~Studio;", {{8, 5, 16, "Studio"}}},
      {"30-character name keeps 21", "7=1|0|0~" + name30 + ";", {{7, 1, 0, name30.substr(0, 21)}}},
      {"name after the first tilde", "7=1|0|0~a~b;", {{7, 1, 0, "a~b"}}},
      {"blanks before numbers as %d reads them", " 7= 3| 0| -1~X;", {{7, 3, 0, "X"}}},
      {"garbage after the fourth number", "7=3|0|0zz~Lobby;", {{7, 3, 0, "Lobby"}}},
      {"number beyond 32 bits", "7=99999999999|0|0~Big;8=1|0|0~Ok;", {{8, 1, 0, "Ok"}}},
      {"negative id", "-4=1|2|3~Neg;", {{-4, 1, 2, "Neg"}}},
      {"255-character record is read", long255 + ";", {{9, 1, 0, Repeat('y', 21)}}},
      {"256-character record skipped, the rest read",
       long256 + ";7=3|0|0~Lobby;",
       {{7, 3, 0, "Lobby"}}},
      {"text ends at NUL",
       std::string("7=3|0|0~Lobby;\0"
                   "8=1|0|0~Hidden;",
                   30),
       {{7, 3, 0, "Lobby"}}},
      {"empty payload", "", {}},
      {"only separators", ";;;", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel_records::parseRoomRecords(c.payload), c.expected) << c.what;
  }
}

// Member records are id=flags~name and have tighter rules than room records. Ids outside 1 to
// 100001 are dropped, whereas a room id may be negative. The longest record read has 127
// characters, and a name keeps up to 63 bytes.
TEST(MemberRecords, PayloadsAsTheServerSendsThem) {
  // "5=16~" takes 5 characters, so 123 letters bring the record to 128, one too many. The next
  // string has 122 letters and just fits.
  const std::string long128 = "5=16~" + Repeat('n', 128 - 5);
  const std::string long127 = "5=16~" + Repeat('m', 127 - 5);
  struct Case {
    const char* what;
    std::string payload;
    std::vector<MemberRecord> expected;
  } cases[] = {
      {"talking", "12=2~Ann;", {{12, 2, "Ann"}}},
      {"muted and talking", "12=6~Ann;", {{12, 6, "Ann"}}},
      {"no tilde: empty name", "12=16;", {{12, 16, ""}}},
      {"id 0 skipped", "0=16~Zero;3=16~Three;", {{3, 16, "Three"}}},
      {"id 100002 skipped", "100002=16~Big;100001=16~Last;", {{100001, 16, "Last"}}},
      {"one number skipped", "12~Ann;13=0~Bob;", {{13, 0, "Bob"}}},
      {"name cut to 63", "4=0~" + Repeat('z', 70) + ";", {{4, 0, Repeat('z', 63)}}},
      {"127-character record is read", long127 + ";", {{5, 16, Repeat('m', 63)}}},
      // One long name must not hide the members after it.
      {"128-character record skipped, the rest read",
       long128 + ";6=16~Cid;7=16~Dan;",
       {{6, 16, "Cid"}, {7, 16, "Dan"}}},
      {"last record without ';'", "6=16~Cid;7=16~Dan", {{6, 16, "Cid"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel_records::parseMemberRecords(c.payload), c.expected) << c.what;
  }
}

TEST(ChannelRecords, NamesAreCutOnACharacterBoundary) {
  // "é" is two bytes: 20 ASCII letters and "é" would end at byte 22.
  const std::string name = Repeat('a', 20) + "\xC3\xA9" + "b";
  // A plain cut at 21 bytes would keep the first byte of "é" and lose the second. The cut moves
  // back to byte 20, and the "b" behind it is not pulled forward into the free place.
  const auto rooms = channel_records::parseRoomRecords("1=0|0|0~" + name + ";");
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].name, Repeat('a', 20));
  // Each "€" is three bytes, so a limit of 4 holds one whole character and the spare byte stays
  // unused. A name exactly as long as the limit is left as it is.
  EXPECT_EQ(channel_records::cutName("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
  EXPECT_EQ(channel_records::cutName("abc", 3), "abc");
}

TEST(ChannelRecords, WrittenRecordsReadBack) {
  // What is read back may differ from what was written, so each case gives both. The writer drops
  // ';' and NUL from names, since either would end the record or the text early, and it cuts long
  // names to the reader's limit.
  struct Case {
    RoomRecord written;
    RoomRecord read;
  } rooms[] = {
      {{7, 3, 0, "Lobby"}, {7, 3, 0, "Lobby"}},
      {{-1, -2, 0x10, "Mod;erated"}, {-1, -2, 0x10, "Moderated"}},
      {{8, 0, 1, Repeat('r', 40)}, {8, 0, 1, Repeat('r', 21)}},
      {{9, 1, 0, std::string("a\0b", 3)}, {9, 1, 0, "ab"}},
  };
  for (const Case& c : rooms) {
    const auto back =
        channel_records::parseRoomRecords(channel_records::formatRoomRecord(c.written));
    ASSERT_EQ(back.size(), 1u) << c.written.name;
    EXPECT_EQ(back[0], c.read);
  }
  struct MemberCase {
    MemberRecord written;
    MemberRecord read;
  } members[] = {
      {{12, 0x16, "Ann"}, {12, 0x16, "Ann"}},
      {{100001, 0, ";;Bob;"}, {100001, 0, "Bob"}},
      {{3, 8, Repeat('q', 200)}, {3, 8, Repeat('q', 63)}},
  };
  for (const MemberCase& c : members) {
    const std::string text = channel_records::formatMemberRecord(c.written);
    // The limit applies to the record without its final ';', hence the - 1. An empty text would
    // wrap to a huge size_t and fail here too.
    EXPECT_LT(text.size() - 1, channel_records::kMemberRecordLimit);
    const auto back = channel_records::parseMemberRecords(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], c.read);
  }
}

// ===== tables =====

void Merge(RoomTables& tables, std::string_view payload) {
  // The tables are filled through the parser, so they see just the records that parseRoomRecords
  // accepts, in payload order.
  for (const RoomRecord& r : channel_records::parseRoomRecords(payload)) tables.merge(r);
}

// Rooms are listed by name, while a record without a name carries just an id. The table therefore
// has to remember which name each id came with.
TEST(RoomTables, ARecordWithoutANameUpdatesTheRoomItsIdNames) {
  RoomTables tables;
  Merge(tables, "7=3|0|0~Lobby;8=5|16|0~Studio;");
  EXPECT_EQ(tables.rooms(), (std::vector<RoomEntry>{{"Lobby", 3, 0}, {"Studio", 5, 16}}));
  // Id 8 was named Studio by the first payload, so this nameless record changes Studio's count
  // from 5 to 6 and leaves Lobby alone.
  Merge(tables, "8=6|16|0~;");
  EXPECT_EQ(tables.rooms(), (std::vector<RoomEntry>{{"Lobby", 3, 0}, {"Studio", 6, 16}}));
  // An id nobody named changes nothing.
  Merge(tables, "9=1|0|0~;");
  EXPECT_EQ(tables.rooms().size(), 2u);
  // A name again replaces its count and flags; the list stays in name order.
  Merge(tables, "3=1|1|0~Attic;7=4|0|0~Lobby;");
  EXPECT_EQ(tables.rooms(),
            (std::vector<RoomEntry>{{"Attic", 1, 1}, {"Lobby", 4, 0}, {"Studio", 6, 16}}));
  EXPECT_EQ(tables.nameOf(3), "Attic");
  tables.clear();
  EXPECT_TRUE(tables.rooms().empty());
  // Clearing forgets the names behind the ids as well as the rooms. Otherwise a later nameless
  // record for 7 would still find Lobby.
  EXPECT_EQ(tables.nameOf(7), "");
}

// Both directions are kept unique: an id has one name, and a name belongs to one id. Giving 12 the
// name Bob therefore removes two entries, 12's old name Ann and the Bob under 5.
TEST(ChannelMembers, ANameStandsForOneMember) {
  ChannelMembers members;
  members.assign(5, "Bob");
  members.assign(12, "Ann");
  // 12=0~Bob; renames 12, and the older Bob under 5 goes first.
  members.assign(12, "Bob");
  EXPECT_EQ(members.members(), (std::vector<std::pair<int32_t, std::string>>{{12, "Bob"}}));
  // An empty name only removes.
  members.assign(12, "");
  EXPECT_EQ(members.size(), 0u);
  members.assign(7, "Cid");
  members.remove(7);
  // An unknown member gives an empty optional, unlike RoomTables::nameOf, which returns an empty
  // string for an unknown id.
  EXPECT_FALSE(members.nameOf(7).has_value());
}

}  // namespace
