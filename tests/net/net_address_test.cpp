/*
 * Exercises the NetAddress record and its static conversions: host text to IPv4, text clean-up,
 * hardware-address parsing, display text, and translation to and from socket addresses and
 * hardware records. Resolution runs mostly against a fake name lookup, so a case can tell whether
 * the lookup step was reached. Several failure cases preset their outputs to conspicuous values,
 * which shows whether a refused input clears them or leaves them alone. The record caches its
 * display text, so some tests fill that cache first and then change the record.
 */
#include "net/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Returns the address in network byte order, the form SetIpv4, Ipv4 and FormatIpv4 are compared in
// here. Bad text fails the running test but still returns, so a typo shows up as a reported
// failure and not as a crash.
uint32_t ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

// ---- resolution -------------------------------------------------------------

// A name lookup that answers only "collab.example" and counts its calls, so
// no case depends on DNS.
int g_lookups = 0;
// Keeps the text of the latest lookup and is not cleared between tests, so it means something only
// after a call that reached the lookup.
std::string g_lastLookup;
bool fakeLookup(const char* host, uint32_t& out) {
  ++g_lookups;
  g_lastLookup = host;
  if (std::string(host) == "collab.example") {
    out = ip("192.0.2.7");
    return true;
  }
  if (std::string(host) == "broadcast.example") {
    out = 0xFFFFFFFFu;
    return true;
  }
  return false;
}

struct ResolveCase {
  const char* text;
  const char* expected;  // dotted answer, or nullptr for "not resolved"
  bool looksUp;          // whether the name lookup step is reached
};

class ResolveTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, GivesTheExpectedAddress) {
  const ResolveCase& c = GetParam();
  g_lookups = 0;
  // A non-zero start value: the check for 0 below then proves that a failed resolution clears the
  // output.
  uint32_t out = 12345;
  const bool resolved = NetAddress::ResolveIpv4(c.text, out, &fakeLookup);
  if (c.expected == nullptr) {
    EXPECT_FALSE(resolved);
    EXPECT_EQ(out, 0u);
  } else {
    EXPECT_TRUE(resolved);
    EXPECT_STREQ(NetAddress::FormatIpv4(out), c.expected);
  }
  // Checks only whether the lookup was reached, not how many times it was called.
  EXPECT_EQ(g_lookups > 0, c.looksUp);
}

// Worked example for the hardware row: the six octets are stored last first from byte 8, so bytes
// 12 to 15 are bb, aa, 0 and 0, which print as 187.170.0.0. In the same way 2001:db8::a01:203 ends
// in 0a 01 02 03 and gives 10.1.2.3.
INSTANTIATE_TEST_SUITE_P(
    Texts, ResolveTable,
    ::testing::Values(
        // Dotted IPv4 through the literal step, no lookup.
        ResolveCase{"10.1.2.3", "10.1.2.3", false},
        // Two dots is too short to be an address; the classic parser reads
        // the last part as 16 bits.
        ResolveCase{"10.1.2", "10.1.0.2", false}, ResolveCase{"0x7f.1", "127.0.0.1", false},
        // Mapped IPv6 gives its last four bytes.
        ResolveCase{"::ffff:10.1.2.3", "10.1.2.3", false},
        ResolveCase{"2001:db8::a01:203", "10.1.2.3", false},
        // Neither counts as a host, whichever step sees it.
        ResolveCase{"0.0.0.0", nullptr, true}, ResolveCase{"255.255.255.255", nullptr, true},
        // Sanitising drops the blanks before the literal step.
        ResolveCase{" 10.1.2.3 ", "10.1.2.3", false},
        // A port suffix leaves one colon: not a literal, not a name.
        ResolveCase{"10.1.2.3:80", nullptr, true},
        // Host names reach the lookup with the caller's own text.
        ResolveCase{"collab.example", "192.0.2.7", true},
        ResolveCase{"broadcast.example", nullptr, true},
        ResolveCase{"no-such.example", nullptr, true},
        // Two colons is below the IPv6 literal step; the numeric lookup takes
        // it when both halves are non-zero.
        ResolveCase{"1::2", "0.0.0.2", true}, ResolveCase{"::1", nullptr, true},
        // Hardware-address texts parse as such; the value is bytes 12 to 15.
        ResolveCase{"aa:bb:cc:dd:ee:ff", "187.170.0.0", false}, ResolveCase{"", nullptr, false}));

TEST(Resolve, NullTextIsNotResolved) {
  g_lookups = 0;
  uint32_t out = 7;
  EXPECT_FALSE(NetAddress::ResolveIpv4(nullptr, out, &fakeLookup));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(g_lookups, 0);
}

// Sanitising would turn this text into "b-7.ab:80", as the table further down shows. A lookup
// given that form would ask for a different host, so the original text has to be passed on. The
// result is ignored because the fake lookup knows no such name.
TEST(Resolve, LookupSeesTheUnsanitisedText) {
  uint32_t out = 0;
  NetAddress::ResolveIpv4("box-7.lab:80", out, &fakeLookup);
  EXPECT_EQ(g_lastLookup, "box-7.lab:80");
}

// Digits survive sanitising, so the refusal is due to the length. It comes before the lookup step,
// and the output is cleared all the same.
TEST(Resolve, OverlongTextIsNotResolved) {
  const std::string text(5000, '1');
  g_lookups = 0;
  uint32_t out = 7;
  EXPECT_FALSE(NetAddress::ResolveIpv4(text.c_str(), out, &fakeLookup));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(g_lookups, 0);
}

// Leaves out the lookup argument, so the default one runs. The machine running the test must map
// localhost to 127.0.0.1.
TEST(Resolve, LocalhostThroughTheSystemLookup) {
  uint32_t out = 0;
  ASSERT_TRUE(NetAddress::ResolveIpv4("localhost", out));
  EXPECT_STREQ(NetAddress::FormatIpv4(out), "127.0.0.1");
}

// ---- text forms -------------------------------------------------------------

struct SanitizeCase {
  const char* text;
  const char* sanitized;
  bool acceptable;
};

class SanitizeTable : public ::testing::TestWithParam<SanitizeCase> {};

// SanitizeText edits the string in place and returns whether what remains is long enough to be an
// address, so both the flag and the remaining text are checked. A refused text is shortened all
// the same.
TEST_P(SanitizeTable, KeepsHexDashDotColon) {
  std::string text = GetParam().text;
  EXPECT_EQ(NetAddress::SanitizeText(text), GetParam().acceptable);
  EXPECT_EQ(text, GetParam().sanitized);
}

// The first row loses o, x and l, which are not hex digits, but keeps b and a. The length needed
// depends on a colon: "::1" passes with three characters, while "1.2.3" fails with five because it
// has none.
INSTANTIATE_TEST_SUITE_P(
    Texts, SanitizeTable,
    ::testing::Values(SanitizeCase{"box-7.lab:80", "b-7.ab:80", true},
                      SanitizeCase{"1.2.3", "1.2.3", false},     // 5 characters, no colon
                      SanitizeCase{"1.2.3.4", "1.2.3.4", true},  // 7
                      SanitizeCase{"::1", "::1", true},          // 3 with a colon
                      SanitizeCase{"a:", "a:", false},           // 2 with a colon
                      SanitizeCase{"ghij klm", "", false}, SanitizeCase{"", "", false},
                      SanitizeCase{"AA-BB-CC-DD-EE-FF", "AA-BB-CC-DD-EE-FF", true}));

struct MacCase {
  const char* text;
  bool ok;
  const char* shown;  // ToText of the record
};

class ParseMacTable : public ::testing::TestWithParam<MacCase> {};

// The record first holds an IPv4 address with its text already cached. ParseMac must drop that
// text and switch the family even when it returns false, or ToText would still show 10.1.2.3.
TEST_P(ParseMacTable, ReadsUpToSixNumbers) {
  NetAddress record;
  record.SetIpv4(ip("10.1.2.3"));
  NetAddress::ToText(record);
  EXPECT_EQ(NetAddress::ParseMac(record, GetParam().text), GetParam().ok);
  EXPECT_EQ(record.family, NetAddress::kFamilyMac);
  EXPECT_EQ(NetAddress::ToText(record), GetParam().shown);
}

// The result is false when the stored address is all zero, whether nothing could be read ("zz") or
// six zeros were. Low-byte example: 123 is read as hex 0x123 and kept as 0x23, and -1 is kept as
// 0xFF.
INSTANTIATE_TEST_SUITE_P(Texts, ParseMacTable,
                         ::testing::Values(MacCase{"aa:bb:cc:dd:ee:ff", true, "AA:BB:CC:DD:EE:FF"},
                                           MacCase{"01:02:03", true, "01:02:03:00:00:00"},
                                           MacCase{"00:00:00:00:00:00", false, "00:00:00:00:00:00"},
                                           MacCase{"zz", false, "00:00:00:00:00:00"},
                                           // The separator is ':' only: the first number is read.
                                           MacCase{"aa-bb-cc-dd-ee-ff", true, "AA:00:00:00:00:00"},
                                           // Each number keeps its low byte, however long.
                                           MacCase{"123:4:5:6:7:8", true, "23:04:05:06:07:08"},
                                           MacCase{"fffffffffffff1:2:3:4:5:6", true,
                                                   "F1:02:03:04:05:06"},
                                           // A leading sign negates, as the scanf form does.
                                           MacCase{"-1:2:3:4:5:6", true, "FF:02:03:04:05:06"}));

// The first octet written, aa, lands in byte 13 and the last, ff, in byte 8. Bytes 0 to 7, 14 and
// 15 stay zero.
TEST(ParseMac, StoresOctetsLastFirst) {
  NetAddress record;
  ASSERT_TRUE(NetAddress::ParseMac(record, "aa:bb:cc:dd:ee:ff"));
  const std::array<uint8_t, 16> expected = {0,    0,    0,    0,    0,    0,    0, 0,
                                            0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0, 0};
  EXPECT_EQ(record.address, expected);
}

struct MacBytesCase {
  const char* text;
  std::array<uint8_t, 6> out;
};

class ParseMacBytesTable : public ::testing::TestWithParam<MacBytesCase> {};

// Unlike ParseMac, this form takes the whole text or nothing. The 0x55 filling shows that a
// refused text leaves six zero bytes, not the old contents.
TEST_P(ParseMacBytesTable, ExactFormOnly) {
  std::array<uint8_t, 6> out;
  out.fill(0x55);
  NetAddress::ParseMacBytes(GetParam().text, out.data());
  EXPECT_EQ(out, GetParam().out);
}

// Upper and lower case digits are both accepted. One digit missing, one colon too many, a dash as
// separator or a g in the last place each refuse the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMacBytesTable,
    ::testing::Values(MacBytesCase{"aa:bb:cc:dd:ee:ff", {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}},
                      MacBytesCase{"01:23:45:67:89:AB", {0xab, 0x89, 0x67, 0x45, 0x23, 0x01}},
                      MacBytesCase{"aa:bb:cc:dd:ee:f", {}}, MacBytesCase{"aa-bb-cc-dd-ee-ff", {}},
                      MacBytesCase{"aa:bb:cc:dd:ee:fg", {}}, MacBytesCase{"aa:bb:cc:dd:ee:ff:", {}},
                      MacBytesCase{"", {}}));

TEST(ToText, FormsOfEachFamily) {
  NetAddress v4;
  v4.SetIpv4(ip("10.1.2.3"));
  EXPECT_EQ(NetAddress::ToText(v4), "10.1.2.3");

  in6_addr a6{};
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &a6), 1);
  NetAddress v6;
  v6.SetIpv6(a6.s6_addr);
  EXPECT_EQ(NetAddress::ToText(v6), "2001:db8::1");

  NetAddress none;
  // The address is made non-zero so that the empty text can only come from the unset family.
  none.address[15] = 1;
  EXPECT_EQ(NetAddress::ToText(none), "");
}

TEST(ToText, KeepsTheCachedTextUntilCleared) {
  NetAddress record;
  record.SetIpv4(ip("10.1.2.3"));
  EXPECT_EQ(NetAddress::ToText(record), "10.1.2.3");
  // Writing the address array directly bypasses the setters, so the cached text stays at 10.1.2.3.
  // Code that changes the bytes this way must not expect ToText to follow; SetIpv4 below does
  // refresh it.
  record.address[15] = 9;
  EXPECT_EQ(NetAddress::ToText(record), "10.1.2.3");
  record.SetIpv4(ip("10.1.2.9"));
  EXPECT_EQ(NetAddress::ToText(record), "10.1.2.9");
}

TEST(Record, Ipv4ZeroIsEmptyWithoutMappedMarker) {
  NetAddress zero;
  zero.SetIpv4(0);
  EXPECT_TRUE(zero.IsEmpty());
  EXPECT_EQ(zero.family, NetAddress::kFamilyIpv4);

  NetAddress some;
  some.SetIpv4(ip("1.2.3.4"));
  EXPECT_EQ(some.address[10], 0xFF);
  EXPECT_EQ(some.address[11], 0xFF);
  EXPECT_EQ(some.Ipv4(), ip("1.2.3.4"));
}

// The texts live in a ring of sixteen buffers. The first call and the fifteen in the loop use each
// buffer once, so a caller that needs a text for longer must copy it.
TEST(FormatIpv4, TextStaysValidForFifteenMoreCalls) {
  const char* first = NetAddress::FormatIpv4(ip("1.2.3.4"));
  for (int i = 0; i < 15; ++i) NetAddress::FormatIpv4(ip("9.9.9.9"));
  EXPECT_STREQ(first, "1.2.3.4");
  // The sixteenth call reuses the first buffer.
  EXPECT_EQ(NetAddress::FormatIpv4(ip("5.6.7.8")), first);
}

// Each thread makes 20000 calls, which is 1250 turns of a sixteen-buffer ring. If the threads
// shared one ring, a text could be overwritten between formatting and comparison. Each worker
// writes only its own flag, and the flags are read after both joins.
TEST(FormatIpv4, TwoThreadsFormatAtOnce) {
  auto worker = [](uint32_t value, const char* expected, bool* ok) {
    *ok = true;
    for (int i = 0; i < 20000; ++i) {
      const char* text = NetAddress::FormatIpv4(value);
      if (std::strcmp(text, expected) != 0) *ok = false;
    }
  };
  bool okA = false;
  bool okB = false;
  std::thread a(worker, ip("10.0.0.1"), "10.0.0.1", &okA);
  std::thread b(worker, ip("192.168.100.200"), "192.168.100.200", &okB);
  a.join();
  b.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

// ---- sockets ----------------------------------------------------------------

TEST(ToSockaddr, Ipv4AndIpv6) {
  // The port is passed in host order and must come out in network order. The expected lengths, 16
  // and 28, are the sizes of sockaddr_in and sockaddr_in6, and the result is copied into those
  // types before its fields are read.
  NetAddress v4;
  v4.SetIpv4(ip("10.1.2.3"));
  sockaddr_storage storage;
  sockaddr* out = nullptr;
  socklen_t length = 0;
  ASSERT_TRUE(NetAddress::ToSockaddr(v4, 0x1234, storage, out, length));
  ASSERT_EQ(length, 16u);
  sockaddr_in sin{};
  std::memcpy(&sin, out, sizeof sin);
  EXPECT_EQ(sin.sin_family, AF_INET);
  EXPECT_EQ(sin.sin_port, htons(0x1234));
  EXPECT_EQ(sin.sin_addr.s_addr, ip("10.1.2.3"));

  in6_addr a6{};
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &a6), 1);
  NetAddress v6;
  v6.SetIpv6(a6.s6_addr);
  ASSERT_TRUE(NetAddress::ToSockaddr(v6, 443, storage, out, length));
  ASSERT_EQ(length, 28u);
  sockaddr_in6 sin6{};
  std::memcpy(&sin6, out, sizeof sin6);
  EXPECT_EQ(sin6.sin6_family, AF_INET6);
  EXPECT_EQ(sin6.sin6_port, htons(443));
  EXPECT_EQ(std::memcmp(&sin6.sin6_addr, &a6, sizeof a6), 0);
}

// The storage, the pointer and the length all start with misleading values, so the checks prove
// that a refusal resets each of them. A caller that ignores the false result then holds a null
// pointer and length 0.
TEST(ToSockaddr, HardwareAndUnknownFamiliesGiveNoAddress) {
  NetAddress mac;
  ASSERT_TRUE(NetAddress::ParseMac(mac, "aa:bb:cc:dd:ee:ff"));
  NetAddress none;
  for (const NetAddress* record : {&mac, &none}) {
    sockaddr_storage storage;
    std::memset(&storage, 0x77, sizeof storage);
    sockaddr* out = reinterpret_cast<sockaddr*>(&storage);
    socklen_t length = 99;
    EXPECT_FALSE(NetAddress::ToSockaddr(*record, 80, storage, out, length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&storage)[0], 0);
  }
}

TEST(HardwareRecord, LayoutAndRoundTrip) {
  NetAddress mac;
  ASSERT_TRUE(NetAddress::ParseMac(mac, "aa:bb:cc:dd:ee:ff"));
  uint8_t bytes[NetAddress::kHardwareRecordSize];
  // Byte 0 is the family, bytes 1 to 6 copy address bytes 8 to 13, and byte 7 keeps only the low
  // half of the port. The round trip therefore turns port 0x1234 into 0x34.
  NetAddress::ToHardwareRecord(mac, 0x1234, bytes);
  const uint8_t expected[] = {31, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x34};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);

  NetAddress back;
  uint16_t port = 0;
  ASSERT_TRUE(NetAddress::FromHardwareRecord(bytes, back, port));
  EXPECT_EQ(back.family, NetAddress::kFamilyMac);
  EXPECT_EQ(back.address, mac.address);
  EXPECT_EQ(port, 0x34);
  EXPECT_EQ(NetAddress::ToText(back), "AA:BB:CC:DD:EE:FF");

  // The leading byte decides: with anything but the hardware family here, the same record is
  // refused.
  bytes[0] = 2;
  EXPECT_FALSE(NetAddress::FromHardwareRecord(bytes, back, port));
}

TEST(FromSockaddr, AcceptsOnlyExactLengths) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(8080);
  sin.sin_addr.s_addr = ip("10.1.2.3");

  NetAddress record;
  uint16_t port = 0;
  ASSERT_TRUE(
      NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&sin), sizeof sin, record, port));
  EXPECT_EQ(record.family, NetAddress::kFamilyIpv4);
  EXPECT_EQ(record.Ipv4(), ip("10.1.2.3"));
  EXPECT_EQ(record.address[10], 0xFF);
  EXPECT_EQ(port, 8080);

  // All refusals below share this record and port, so the two checks at the end prove that none of
  // them wrote to either.
  NetAddress untouched;
  untouched.SetIpv4(ip("9.9.9.9"));
  uint16_t untouchedPort = 77;
  EXPECT_FALSE(NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&sin), sizeof sin - 1,
                                        untouched, untouchedPort));
  EXPECT_FALSE(
      NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&sin), 1, untouched, untouchedPort));
  EXPECT_FALSE(NetAddress::FromSockaddr(nullptr, 16, untouched, untouchedPort));

  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(443);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &sin6.sin6_addr), 1);
  // Sixteen bytes is the right length for IPv4 but not for this family: the length is judged
  // against the family found in the structure.
  EXPECT_FALSE(
      NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&sin6), 16, untouched, untouchedPort));
  ASSERT_TRUE(
      NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&sin6), sizeof sin6, record, port));
  EXPECT_EQ(record.family, NetAddress::kFamilyIpv6);
  EXPECT_EQ(NetAddress::ToText(record), "2001:db8::1");
  EXPECT_EQ(port, 443);

  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  EXPECT_FALSE(
      NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&sun), 16, untouched, untouchedPort));
  // A hardware family byte means nothing to this platform's sockets.
  uint8_t hardware[8] = {31, 0, 1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(
      NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(hardware), 8, untouched, untouchedPort));

  EXPECT_EQ(untouched.Ipv4(), ip("9.9.9.9"));
  EXPECT_EQ(untouchedPort, 77);
}

}  // namespace
