/*
 * Translates between the compact description and protocol messages, in both directions. Next reads
 * one description, lays its records out in a long-form frame behind space kept for the header,
 * fills the header in once the totals are known, and has the project's reader parse the result.
 * Append and AppendRequest write descriptions that Next can read, sharing AppendRecords, so the
 * two sides must agree on the value forms and on which wire types carry no bytes.
 */
#include "fuzz/support/message_script.h"

#include <cstdio>
#include <cstdlib>

namespace message_script {

namespace {

void PutBe16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void StoreBe16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

bool IsInline(uint16_t wire) {
  return wire == WIRE_BYTE || wire == WIRE_INT || wire == WIRE_FLOAT || wire == WIRE_INT64 ||
         wire == WIRE_DOUBLE;
}

bool IsEmptyType(uint16_t wire) {
  return wire == WIRE_EMPTY || wire > WIRE_DATA_EX;
}

void AppendRecords(std::vector<uint8_t>& out, const ProtocolMessage& message) {
  // The count has to fit the single byte that Next reads; later records are dropped.
  const size_t count = std::min<size_t>(message.RecordCount(), 255);
  out.push_back(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const MessageAttribute& record = message.Record(i);
    PutBe16(out, record.Tag());
    out.push_back(static_cast<uint8_t>(record.WireType()));
    auto value = record.AsData();
    if (IsEmptyType(record.WireType())) value = {};
    if (value.size() > 0xFFFF) value = value.first(0xFFFF);
    // Leads 0xFE and 0xFF are markers, so a plain length ends at 253; a value of 254 bytes is
    // written as FF 00 FE and then its bytes. The run form is not produced here.
    if (value.size() < 0xFE) {
      out.push_back(static_cast<uint8_t>(value.size()));
    } else {
      out.push_back(0xFF);
      PutBe16(out, static_cast<uint32_t>(value.size()));
    }
    out.insert(out.end(), value.begin(), value.end());
  }
}

}  // namespace

uint16_t MapType(uint16_t raw) {
  if (raw <= ProtocolMessage::kMaxType || raw == MSG_COMPRESSED) return raw;
  // With a highest type of 275, a raw 300 becomes 24 and 276 becomes 0.
  return static_cast<uint16_t>(raw % (ProtocolMessage::kMaxType + 1));
}

// Only an empty input ends the sequence. A cut-off description still yields a message, since
// missing bytes read as zero: a lone flags byte gives type 0 with no records.
bool Next(FuzzInput& input, Item& item) {
  if (input.empty()) return false;
  item.flags = input.Byte();
  const uint16_t raw = input.U16();
  item.request = raw >= kFirstRequest && raw != MSG_COMPRESSED;
  item.requestNumber = static_cast<uint8_t>(raw & 0xFF);
  const uint16_t type = item.request ? 0 : MapType(raw);
  const uint8_t count = input.Byte();

  // The frame is rebuilt for every message; its buffer is kept.
  static std::vector<uint8_t> frame;
  frame.assign(ProtocolMessage::kLongHeaderSize, 0);
  uint16_t written = 0;
  for (uint8_t i = 0; i < count && !input.empty(); ++i) {
    const uint16_t tag = input.U16();
    const uint16_t wire = input.Byte();
    const uint8_t lead = input.Byte();
    std::span<const uint8_t> bytes;
    size_t length = 0;
    bool fill = false;
    uint8_t fillByte = 0;
    if (lead < 0xFE) {
      bytes = input.Take(lead);
      length = bytes.size();
    } else if (lead == 0xFE) {
      length = input.U16();
      fillByte = input.Byte();
      fill = true;
    } else {
      bytes = input.Take(input.U16());
      length = bytes.size();
    }
    // The value's bytes have already been consumed, so shortening it here leaves the input at the
    // start of the next record. Ten bytes given for an inline type are all read, but eight are
    // kept.
    if (IsEmptyType(wire)) length = 0;
    if (IsInline(wire)) length = std::min<size_t>(length, ProtocolMessage::kMaxInlineValue);
    const size_t size = ProtocolMessage::kLongRecordHeaderSize + length;
    // Skipping instead of stopping lets a later, smaller record still fit.
    if (frame.size() + size > ProtocolMessage::kMaxSize) continue;

    PutBe16(frame, ProtocolMessage::kLongRecordHeaderSize);
    PutBe16(frame, wire);
    PutBe16(frame, tag);
    PutBe16(frame, 0);
    PutBe16(frame, static_cast<uint32_t>(length & 0xFFFF));
    PutBe16(frame, static_cast<uint32_t>(length >> 16));
    if (fill) {
      frame.insert(frame.end(), length, fillByte);
    } else {
      frame.insert(frame.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    ++written;
  }

  const uint32_t total = static_cast<uint32_t>(frame.size());
  uint8_t* header = frame.data();
  StoreBe16(header + 0, ProtocolMessage::kLongHeaderSize);
  StoreBe16(header + 2, ProtocolMessage::kMaxVersion);
  StoreBe16(header + 4, type);
  StoreBe16(header + 6, ProtocolMessage::kDefaultB);
  StoreBe16(header + 8, written);
  StoreBe16(header + 10, 0);
  // The total goes low word first: 70000 (0x11170) is stored as 0x1170, then 1.
  StoreBe16(header + 12, total & 0xFFFF);
  StoreBe16(header + 14, total >> 16);

  size_t used = 0;
  const UnserializeResult result = item.message.Unserialize(frame.data(), frame.size(), used);
  // Every frame built here is well formed: a refusal is a reader fault.
  if (result != UnserializeResult::Ok || used != frame.size()) {
    std::fprintf(stderr, "message_script: reader refused a well-formed frame (%d, %zu of %zu)\n",
                 static_cast<int>(result), used, frame.size());
    std::abort();
  }
  return true;
}

void Append(std::vector<uint8_t>& out, uint8_t flags, const ProtocolMessage& message) {
  out.push_back(flags);
  PutBe16(out, message.Type());
  AppendRecords(out, message);
}

// The number shares the type word, so 5 gives 0xFF05. Number 255 would give 0xFFFF, which Next
// reads as MSG_COMPRESSED and not as a request.
void AppendRequest(std::vector<uint8_t>& out, uint8_t flags, uint8_t number,
                   const ProtocolMessage& arguments) {
  out.push_back(flags);
  PutBe16(out, kFirstRequest | number);
  AppendRecords(out, arguments);
}

}  // namespace message_script
