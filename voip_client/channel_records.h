// Room and member records: the text payloads of the list kinds 0xF0 to 0xF4.
//
// A payload is a run of records, each ended by ';', read up to its first
// NUL. A record without a ';' after it is not read (nor anything after it);
// a record whose text is too long for its kind is skipped and the next one
// read, so one long name cannot hide the members behind it; a record that
// does not match its pattern is skipped.
//
//   room    "%d=%d|%d|%d~name"  room id, count, capability flags, a number
//                               not used; exactly four numbers; the name is
//                               the text after the first '~' (none without
//                               one), cut to 21 bytes
//   member  "%d=%d~name"        member id 1..100001, member flags; the name
//                               is the text after the first '~', "" without
//                               one, cut to 63 bytes
// Numbers are read as %d reads them (blanks, a sign, digits); one that does
// not fit 32 bits makes the record not match. Names are cut on a UTF-8
// character boundary.
//
// The writers are the server's side (the development server): they drop the
// bytes a record cannot carry (';' and NUL) and cut names as readers do.
//
// Header-only, shared with the development server. Pure functions, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voip_client/channel_message.h"

namespace channel_records {

// The text of a record before its ';' must be shorter than this.
inline constexpr size_t kRoomRecordLimit = 256;
inline constexpr size_t kMemberRecordLimit = 128;
inline constexpr size_t kMaxRoomName = 21;
inline constexpr size_t kMaxMemberName = 63;

// Member flags.
inline constexpr int32_t kMemberTalking = 0x02;
inline constexpr int32_t kMemberMuted = 0x04;
inline constexpr int32_t kMemberModerator = 0x08;
inline constexpr int32_t kMemberMaySpeak = 0x10;
// Room capability flag of a moderated room.
inline constexpr int32_t kRoomModerated = 0x10;

struct RoomRecord {
  int32_t id = 0;
  int32_t count = 0;
  int32_t flags = 0;
  std::string name;  // empty: the record names no room (updates by id)

  bool operator==(const RoomRecord&) const = default;
};

struct MemberRecord {
  int32_t id = 0;
  int32_t flags = 0;
  std::string name;

  bool operator==(const MemberRecord&) const = default;
};

// ===== helpers =====

// At most max bytes of text, never ending inside a UTF-8 sequence.
inline std::string cutName(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t end = max;
  // Back off continuation bytes (10xxxxxx) to the start of their character.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Reads an int as %d does: leading blanks, an optional sign, at least one
// digit. False (pos unspecified) without digits or when it overflows.
inline bool readNumber(std::string_view text, size_t& pos, int32_t& out) {
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
    value = value * 10 + (text[pos] - '0');
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  out = static_cast<int32_t>(value);
  return true;
}

inline bool readLiteral(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The records of a payload that are short enough for their kind, in order.
inline std::vector<std::string_view> splitRecords(std::string_view payload, size_t limit) {
  const size_t nul = payload.find('\0');
  if (nul != std::string_view::npos) payload = payload.substr(0, nul);
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < payload.size()) {
    const size_t end = payload.find(';', pos);
    if (end == std::string_view::npos) break;
    if (end - pos < limit) out.push_back(payload.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The name part of a record: the text after its first '~', if any.
inline std::optional<std::string_view> namePart(std::string_view record) {
  const size_t tilde = record.find('~');
  if (tilde == std::string_view::npos) return std::nullopt;
  return record.substr(tilde + 1);
}

// ===== readers =====

inline std::optional<RoomRecord> parseRoomRecord(std::string_view record) {
  RoomRecord r;
  int32_t unused = 0;
  size_t pos = 0;
  if (!readNumber(record, pos, r.id) || !readLiteral(record, pos, '=') ||
      !readNumber(record, pos, r.count) || !readLiteral(record, pos, '|') ||
      !readNumber(record, pos, r.flags) || !readLiteral(record, pos, '|') ||
      !readNumber(record, pos, unused)) {
    return std::nullopt;
  }
  if (const auto name = namePart(record)) r.name = cutName(*name, kMaxRoomName);
  return r;
}

inline std::optional<MemberRecord> parseMemberRecord(std::string_view record) {
  MemberRecord r;
  size_t pos = 0;
  if (!readNumber(record, pos, r.id) || !readLiteral(record, pos, '=') ||
      !readNumber(record, pos, r.flags)) {
    return std::nullopt;
  }
  if (!channel_wire::isMemberId(r.id)) return std::nullopt;
  if (const auto name = namePart(record)) r.name = cutName(*name, kMaxMemberName);
  return r;
}

inline std::vector<RoomRecord> parseRoomRecords(std::string_view payload) {
  std::vector<RoomRecord> out;
  for (std::string_view record : splitRecords(payload, kRoomRecordLimit)) {
    if (auto r = parseRoomRecord(record)) out.push_back(std::move(*r));
  }
  return out;
}

inline std::vector<MemberRecord> parseMemberRecords(std::string_view payload) {
  std::vector<MemberRecord> out;
  for (std::string_view record : splitRecords(payload, kMemberRecordLimit)) {
    if (auto r = parseMemberRecord(record)) out.push_back(std::move(*r));
  }
  return out;
}

// ===== writers =====

// A name as a record can carry it: without ';' and NUL, cut to max.
inline std::string recordName(std::string_view name, size_t max) {
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    if (c != ';' && c != '\0') clean.push_back(c);
  }
  return cutName(clean, max);
}

inline std::string formatRoomRecord(const RoomRecord& r) {
  return std::to_string(r.id) + "=" + std::to_string(r.count) + "|" + std::to_string(r.flags) +
         "|0~" + recordName(r.name, kMaxRoomName) + ";";
}

inline std::string formatMemberRecord(const MemberRecord& r) {
  return std::to_string(r.id) + "=" + std::to_string(r.flags) + "~" +
         recordName(r.name, kMaxMemberName) + ";";
}

}  // namespace channel_records
