/*
 * Converts one 16-byte address record to and from text, socket addresses and an 8-byte hardware
 * layout, and turns host text into an IPv4 value. IPv4 values are copied byte for byte in network
 * order; only ports are swapped, at the socket boundary. ResolveIpv4 tries the literal parsers on
 * a sanitised copy, then hands the caller's untouched text to inet_addr, the name lookup and a
 * numeric lookup, stopping at the first one that settles the answer. The setters and parsers begin
 * with Clear, so text cached by ToText does not outlive the bytes it was made from.
 */
#include "net/net_address.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {

// Host texts longer than this are not looked at; a DNS name is at most 253.
constexpr size_t kMaxHostText = 1024;

// Hardware octets sit in bytes 8 to 13, the first octet in byte 13.
constexpr size_t kMacFirstByte = 13;
constexpr size_t kMacLastByte = 8;
constexpr size_t kMacOctets = 6;
// "xx:xx:xx:xx:xx:xx"
constexpr size_t kMacTextLength = 17;

// The result -1 marks a character that is no hex digit, so callers test the sign before they use
// the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex letters inside ordinary words survive: "cafe.example" becomes "cafe.eae". Sanitised text is
// therefore fit only for the literal parsers, never for a name lookup.
bool keptBySanitize(char c) {
  return hexValue(c) >= 0 || c == '-' || c == '.' || c == ':';
}

// Neither empty nor broadcast, and not 0 for an IPv4 record: such a record
// names no host.
bool usable(const NetAddress& record) {
  if (record.IsEmpty()) return false;
  // For an IPv6 record this is just its last four bytes, which may be 0 in a valid address; hence
  // the family test on 0 below.
  const uint32_t value = record.Ipv4();
  if (value == 0xFFFFFFFFu) return false;
  if (record.family == NetAddress::kFamilyIpv4 && value == 0) return false;
  return true;
}

}  // namespace

// ---- record -----------------------------------------------------------------

bool NetAddress::IsEmpty() const {
  return std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; });
}

uint32_t NetAddress::Ipv4() const {
  uint32_t value = 0;
  // Copying keeps the bytes in memory order, so the number equals s_addr on either endianness.
  std::memcpy(&value, address.data() + 12, sizeof value);
  return value;
}

void NetAddress::Clear() {
  address.fill(0);
  family = kFamilyNone;
  // ToText returns non-empty cached text without looking at the bytes, so stale text here would
  // describe the former address.
  text.clear();
}

void NetAddress::SetIpv4(uint32_t ipv4) {
  Clear();
  family = kFamilyIpv4;
  // The marker bytes are left out for 0 so that all 16 bytes stay zero and IsEmpty holds.
  if (ipv4 != 0) {
    address[10] = 0xFF;
    address[11] = 0xFF;
  }
  std::memcpy(address.data() + 12, &ipv4, sizeof ipv4);
}

// The source must not be this record's own array, because Clear zeroes that before the copy.
void NetAddress::SetIpv6(const uint8_t bytes[16]) {
  Clear();
  family = kFamilyIpv6;
  std::memcpy(address.data(), bytes, address.size());
}

// ---- text forms -------------------------------------------------------------

bool NetAddress::SanitizeText(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return !keptBySanitize(c); }),
             text.end());
  if (text.find(':') != std::string::npos) return text.size() >= 3;
  return text.size() >= 7;
}

bool NetAddress::ParseMac(NetAddress& record, std::string_view input) {
  // Clearing comes before the input is copied, so input must not be a view of record.text.
  record.Clear();
  record.family = kFamilyMac;
  std::string text(input.substr(0, std::min(input.size(), kMaxHostText)));
  if (!SanitizeText(text)) return false;

  // Reads "%x:%x:%x:%x:%x:%x" by hand: an optional '-' sign, then hex
  // digits. Arithmetic is modulo 2^32 so an overlong number keeps its low
  // byte instead of overflowing.
  size_t pos = 0;
  // A missing separator or number ends the loop and keeps what was read: "1:2" puts 1 in byte 13
  // and 2 in byte 12, and still succeeds.
  for (size_t i = 0; i < kMacOctets; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ':') break;
      ++pos;
    }
    size_t p = pos;
    bool negative = false;
    if (p < text.size() && text[p] == '-') {
      negative = true;
      ++p;
    }
    const size_t digitsStart = p;
    uint32_t value = 0;
    while (p < text.size() && hexValue(text[p]) >= 0) {
      // "123" gives 0x123, of which the low byte 0x23 is stored.
      value = value * 16u + static_cast<uint32_t>(hexValue(text[p]));
      ++p;
    }
    if (p == digitsStart) break;
    // Unsigned negation wraps without overflow: "-1" becomes 0xFFFFFFFF and stores 0xFF.
    if (negative) value = 0u - value;
    record.address[kMacFirstByte - i] = static_cast<uint8_t>(value & 0xFFu);
    pos = p;
  }
  return !record.IsEmpty();
}

void NetAddress::ParseMacBytes(std::string_view text, uint8_t out[6]) {
  std::memset(out, 0, kMacOctets);
  if (text.size() != kMacTextLength) return;
  // Octets collect here first, so a bad character halfway leaves out all zero and not partly
  // filled.
  uint8_t octets[kMacOctets];
  for (size_t i = 0; i < kMacOctets; ++i) {
    const size_t at = i * 3;
    const int high = hexValue(text[at]);
    const int low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return;
    // The last octet occupies characters 15 and 16. It has no separator to test, and index 17
    // would lie past the text.
    if (i + 1 < kMacOctets && text[at + 2] != ':') return;
    octets[i] = static_cast<uint8_t>(high * 16 + low);
  }
  for (size_t i = 0; i < kMacOctets; ++i) out[kMacOctets - 1 - i] = octets[i];
}

std::string NetAddress::ToText(NetAddress& record) {
  // Code that writes address or family directly must clear text as well, or the old form is
  // returned.
  if (!record.text.empty()) return record.text;
  // The IPv6 size is the largest of the three forms; a hardware address needs only 18 bytes with
  // its terminator.
  char buffer[INET6_ADDRSTRLEN] = {};
  switch (record.family) {
    case kFamilyIpv4: {
      in_addr a{};
      std::memcpy(&a, record.address.data() + 12, sizeof a);
      if (inet_ntop(AF_INET, &a, buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
      break;
    }
    case kFamilyIpv6: {
      in6_addr a{};
      std::memcpy(&a, record.address.data(), sizeof a);
      if (inet_ntop(AF_INET6, &a, buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
      break;
    }
    case kFamilyMac:
      std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X", record.address[13],
                    record.address[12], record.address[11], record.address[10], record.address[9],
                    record.address[8]);
      break;
    default:
      break;
  }
  // An empty result is stored but does not count as cached, so the next call formats again.
  record.text = buffer;
  return record.text;
}

const char* NetAddress::FormatIpv4(uint32_t ipv4) {
  // Per thread, so two threads formatting at once do not share a buffer.
  thread_local char buffers[kFormatBuffers][kFormatBufferSize];
  thread_local size_t next = 0;
  // The slot is taken before the index moves on, so slots run from 0 to 15 and then wrap to 0,
  // overwriting the oldest text.
  char* out = buffers[next];
  next = (next + 1) % kFormatBuffers;

  char dotted[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = ipv4;
  if (inet_ntop(AF_INET, &a, dotted, sizeof dotted) == nullptr) dotted[0] = '\0';
  std::snprintf(out, kFormatBufferSize - 1, "%s", dotted);
  return out;
}

// ---- sockets ----------------------------------------------------------------

bool NetAddress::ToSockaddr(const NetAddress& record, uint16_t port, sockaddr_storage& storage,
                            sockaddr*& out, socklen_t& outLength) {
  // The outputs are reset before the family is examined, so a refusal leaves no address from an
  // earlier call.
  std::memset(&storage, 0, sizeof storage);
  out = nullptr;
  outLength = 0;
  switch (record.family) {
    case kFamilyIpv4: {
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_port = htons(port);
      std::memcpy(&sin.sin_addr, record.address.data() + 12, sizeof sin.sin_addr);
      std::memcpy(&storage, &sin, sizeof sin);
      outLength = sizeof sin;
      break;
    }
    case kFamilyIpv6: {
      sockaddr_in6 sin6{};
      sin6.sin6_family = AF_INET6;
      sin6.sin6_port = htons(port);
      std::memcpy(&sin6.sin6_addr, record.address.data(), sizeof sin6.sin6_addr);
      std::memcpy(&storage, &sin6, sizeof sin6);
      outLength = sizeof sin6;
      break;
    }
    default:
      // Family 31 is the platform's AF_BLUETOOTH here: a hardware record
      // must never reach a socket call. ToHardwareRecord keeps it as data.
      return false;
  }
  // The pointer refers into the caller's storage, which must outlive its use.
  out = reinterpret_cast<sockaddr*>(&storage);
  return true;
}

bool NetAddress::FromSockaddr(const sockaddr* address, socklen_t length, NetAddress& record,
                              uint16_t& port) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  // The family is read on its own first, as it decides which structure and exact length the rest
  // must have. Passing the size of a whole sockaddr_storage gives false.
  sa_family_t family = 0;
  std::memcpy(&family, address, sizeof family);
  if (family == AF_INET && length == static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin{};
    std::memcpy(&sin, address, sizeof sin);
    record.SetIpv4(sin.sin_addr.s_addr);
    port = ntohs(sin.sin_port);
    return true;
  }
  if (family == AF_INET6 && length == static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, address, sizeof sin6);
    record.SetIpv6(sin6.sin6_addr.s6_addr);
    port = ntohs(sin6.sin6_port);
    return true;
  }
  return false;
}

void NetAddress::ToHardwareRecord(const NetAddress& record, uint16_t port,
                                  uint8_t out[kHardwareRecordSize]) {
  // The record's own family is not consulted; bytes 8 to 13 are written as they stand.
  out[0] = static_cast<uint8_t>(kFamilyMac);
  // Octets last first: the last octet (byte 8) leads.
  for (size_t i = 0; i < kMacOctets; ++i) out[1 + i] = record.address[kMacLastByte + i];
  // Port 8080 (0x1F90) is kept as 0x90, so it reads back as 144.
  out[7] = static_cast<uint8_t>(port & 0xFFu);
}

bool NetAddress::FromHardwareRecord(const uint8_t in[kHardwareRecordSize], NetAddress& record,
                                    uint16_t& port) {
  // This test precedes Clear so that a refused input leaves the record as it was.
  if (in[0] != kFamilyMac) return false;
  record.Clear();
  record.family = kFamilyMac;
  for (size_t i = 0; i < kMacOctets; ++i) record.address[kMacLastByte + i] = in[1 + i];
  port = in[7];
  return true;
}

// ---- resolution -------------------------------------------------------------

bool NetAddress::LookupHostIpv4(const char* host, uint32_t& ipv4) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &results) != 0 || results == nullptr) return false;
  bool found = false;
  const addrinfo* first = results;
  if (first->ai_family == AF_INET && first->ai_addr != nullptr &&
      first->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin{};
    std::memcpy(&sin, first->ai_addr, sizeof sin);
    // The value is copied out before the list is freed. On failure ipv4 is not written, so the
    // caller must preset it.
    ipv4 = sin.sin_addr.s_addr;
    found = true;
  }
  freeaddrinfo(results);
  return found;
}

bool NetAddress::ResolveIpv4(const char* host, uint32_t& ipv4) {
  return ResolveIpv4(host, ipv4, &LookupHostIpv4);
}

bool NetAddress::ResolveIpv4(const char* host, uint32_t& ipv4, HostLookup lookup) {
  ipv4 = 0;
  if (host == nullptr) return false;
  // Scanning one byte past the limit tells a text of exactly 1024 characters from a longer one,
  // and bounds the read when no terminator is near.
  const size_t length = strnlen(host, kMaxHostText + 1);
  if (length == 0 || length > kMaxHostText) return false;
  const std::string original(host, length);

  // Literal forms first, on a sanitised copy.
  NetAddress record;
  bool parsed = false;
  std::string copy = original;
  if (SanitizeText(copy)) {
    const auto colons = std::count(copy.begin(), copy.end(), ':');
    const auto dots = std::count(copy.begin(), copy.end(), '.');
    const auto dashes = std::count(copy.begin(), copy.end(), '-');
    // Six one-digit numbers with five separators make 11 characters, six two-digit ones 17.
    if (copy.size() >= 11 && copy.size() <= kMacTextLength && (colons == 5 || dashes == 5)) {
      parsed = ParseMac(record, copy);
    }
    if (!parsed && colons > 0) {
      in6_addr a6{};
      if (colons >= 3 && inet_pton(AF_INET6, copy.c_str(), &a6) == 1) {
        record.SetIpv6(a6.s6_addr);
        parsed = true;
      }
    } else if (!parsed && dots == 3) {
      in_addr a4{};
      if (inet_pton(AF_INET, copy.c_str(), &a4) == 1) {
        record.SetIpv4(a4.s_addr);
        parsed = true;
      }
    }
  }
  if (parsed && usable(record)) {
    ipv4 = record.Ipv4();
    return ipv4 != 0;
  }

  // Then the caller's own text: the classic dotted forms ("10.1.2" is
  // 10.1.0.2), a name lookup, and a numeric lookup of any family.
  const in_addr_t classic = inet_addr(original.c_str());
  if (classic != 0 && classic != INADDR_NONE) {
    ipv4 = classic;
    return true;
  }

  // Starting from 0 makes a lookup that reports success without writing a value count as
  // unresolved.
  uint32_t looked = 0;
  if (lookup != nullptr && lookup(original.c_str(), looked) && looked != 0 &&
      looked != 0xFFFFFFFFu) {
    ipv4 = looked;
    return true;
  }

  addrinfo hints{};
  // Numeric parsing only, so this last step cannot start a second name query.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  if (getaddrinfo(original.c_str(), nullptr, &hints, &results) == 0 && results != nullptr) {
    const addrinfo* first = results;
    if (first->ai_addr != nullptr && first->ai_family == AF_INET &&
        first->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
      sockaddr_in sin{};
      std::memcpy(&sin, first->ai_addr, sizeof sin);
      const uint32_t value = sin.sin_addr.s_addr;
      if (value != 0 && value != 0xFFFFFFFFu) record.SetIpv4(value);
    } else if (first->ai_addr != nullptr && first->ai_family == AF_INET6 &&
               first->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, first->ai_addr, sizeof sin6);
      const uint8_t* b = sin6.sin6_addr.s6_addr;
      const bool highHalf = std::any_of(b, b + 8, [](uint8_t v) { return v != 0; });
      const bool lowHalf = std::any_of(b + 8, b + 16, [](uint8_t v) { return v != 0; });
      // Both halves need a set byte: "::1" has an empty high half, is not stored, and ends as
      // unresolved.
      if (highHalf && lowHalf) record.SetIpv6(b);
    }
    freeaddrinfo(results);
  }
  // The record may still hold an unusable literal from the first step, so it is tested again;
  // otherwise ipv4 keeps the 0 set at the start.
  if (usable(record)) ipv4 = record.Ipv4();
  return ipv4 != 0;
}
