// NetAddress: the one address record of the transport, and the host resolver.
//
// Sections:
//   record         family codes, bytes, cached text
//   text forms     sanitising, hardware-address parsing, formatting
//   sockets        conversion to and from platform socket addresses
//   resolution     host text to an IPv4 value
//
// The record keeps its own family codes (2, 30, 31); the platform's AF_*
// constants appear only in ToSockaddr and FromSockaddr. An IPv4 value is a
// 32-bit number in network byte order (the s_addr form): bytes 12 to 15 of the
// record copied as they are.
//
// Records are plain values owned by their holders. FormatIpv4 rotates through
// per-thread buffers, so threads may format at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>

// ---- record -----------------------------------------------------------------

struct NetAddress {
  static constexpr int32_t kFamilyNone = 0;
  static constexpr int32_t kFamilyIpv4 = 2;
  static constexpr int32_t kFamilyIpv6 = 30;
  static constexpr int32_t kFamilyMac = 31;  // six-byte hardware address

  // IPv6: the 16 bytes in network order. IPv4: bytes 10 and 11 are 0xFF when
  // the address is not 0, bytes 12 to 15 the address. Hardware address:
  // bytes 8 to 13 hold the octets last first (byte 13 is the first octet).
  std::array<uint8_t, 16> address{};
  int32_t family = kFamilyNone;
  std::string text;  // cached by ToText; cleared by Clear and every parse

  // All 16 bytes zero.
  bool IsEmpty() const;
  // Bytes 12 to 15, whatever the family.
  uint32_t Ipv4() const;
  // Zero bytes, no family, no cached text.
  void Clear();
  // Stores ipv4 (network order) in the mapped form, family 2.
  void SetIpv4(uint32_t ipv4);
  // Stores 16 bytes in network order, family 30.
  void SetIpv6(const uint8_t bytes[16]);

  // ---- text forms -----------------------------------------------------------

  // Removes every character that is not a hex digit, '-', '.' or ':'. True
  // when the rest can be an address: 3 characters or more when it holds a
  // ':', else 7 or more.
  static bool SanitizeText(std::string& text);

  // Clears the record to family 31 and reads up to six hex numbers separated
  // by ':' from a sanitised copy of text; numbers not read stay 0, each
  // number's low byte is stored. False when the sanitised text is too short,
  // else whether the record is not empty.
  static bool ParseMac(NetAddress& record, std::string_view text);

  // Exactly "xx:xx:xx:xx:xx:xx" (hex digits): out[5] is the first octet,
  // out[0] the last. Any other text zeroes the six bytes.
  static void ParseMacBytes(std::string_view text, uint8_t out[6]);

  // The cached text, else the text form of the family ("" for an unknown
  // family), which is then cached.
  static std::string ToText(NetAddress& record);

  static constexpr size_t kFormatBuffers = 16;
  static constexpr size_t kFormatBufferSize = 256;
  // Dotted form of ipv4 (network order). The text lives in the calling
  // thread's next buffer and stays valid for that thread's next 15 calls.
  static const char* FormatIpv4(uint32_t ipv4);

  // ---- sockets --------------------------------------------------------------

  // Clears storage and builds the socket address of the record's family with
  // port (host order in, network order out). IPv4: length 16; IPv6: length
  // 28. Family 31 has no socket meaning on this platform and, like any other
  // family, gives no address: out null, length 0, false.
  static bool ToSockaddr(const NetAddress& record, uint16_t port, sockaddr_storage& storage,
                         sockaddr*& out, socklen_t& outLength);

  // Reads an IPv4 socket address of length 16 (mapped form, family 2) or an
  // IPv6 one of length 28 (family 30) and its port in host order. Anything
  // else, hardware addresses included, leaves both outputs unchanged and
  // gives false.
  static bool FromSockaddr(const sockaddr* address, socklen_t length, NetAddress& record,
                           uint16_t& port);

  // The 8-byte hardware-address record kept as data: byte 0 the value 31,
  // bytes 1 to 6 the octets last first, byte 7 the low byte of the port.
  static constexpr size_t kHardwareRecordSize = 8;
  static void ToHardwareRecord(const NetAddress& record, uint16_t port,
                               uint8_t out[kHardwareRecordSize]);
  // Reads the layout above back (port is its low byte only). False, outputs
  // unchanged, when byte 0 is not 31.
  static bool FromHardwareRecord(const uint8_t in[kHardwareRecordSize], NetAddress& record,
                                 uint16_t& port);

  // ---- resolution -----------------------------------------------------------

  // Looks a host name up for its first IPv4 address (network order); false
  // when there is none. May block for the length of a DNS query.
  using HostLookup = bool (*)(const char* host, uint32_t& ipv4);
  static bool LookupHostIpv4(const char* host, uint32_t& ipv4);

  // Host text (dotted IPv4, IPv6, hardware address or host name) to an IPv4
  // value. Writes 0 and returns false when nothing resolves; 0.0.0.0 and
  // 255.255.255.255 never count as resolved. Never reads outside host.
  static bool ResolveIpv4(const char* host, uint32_t& ipv4);
  // The same with the name lookup step replaced (tests).
  static bool ResolveIpv4(const char* host, uint32_t& ipv4, HostLookup lookup);
};
