// Protocol messages: the in-memory form and the two wire layouts.
//
// Sections:
//   wire types          WIRE_* record value kinds
//   MessageHeader       header fields, their writer and the header check
//                       shared with the frame reader
//   MessageAttribute    one tagged record
//   ProtocolMessage     header plus ordered records; build, write, read
//
// Byte order on the wire: header and record-header fields are big-endian
// 16-bit words; 32-bit lengths are two big-endian halves, low half first;
// inline values are little-endian.
//
// Versions 1 to 3 use the short form (10-byte header, 4-byte record
// headers, 12-bit value lengths, 16-bit total); versions 4 and 5 the long
// form (16-byte header, 12-byte record headers, 32-bit lengths).
//
// A message has no lock: it is built, sent or read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/message_types.h"

// ---- wire types -------------------------------------------------------------

inline constexpr uint16_t WIRE_EMPTY = 0;    // no value, length 0
inline constexpr uint16_t WIRE_BYTE = 1;     // inline, read as one byte
inline constexpr uint16_t WIRE_INT = 2;      // inline int32
inline constexpr uint16_t WIRE_FLOAT = 3;    // inline binary32
inline constexpr uint16_t WIRE_STRING = 4;   // heap text, length counts its NUL
inline constexpr uint16_t WIRE_DATA = 5;     // heap bytes
inline constexpr uint16_t WIRE_INT64 = 6;    // inline int64 (int32 in the short form)
inline constexpr uint16_t WIRE_DOUBLE = 7;   // inline binary64 (binary32 in the short form)
inline constexpr uint16_t WIRE_DATA_EX = 8;  // heap bytes; WIRE_DATA in the short form

// Result of reading one message from the front of a buffer.
enum class UnserializeResult : int {
  Ok = 0,          // one message read; its total length is reported
  Malformed = 1,   // can never become a valid message
  Incomplete = 2,  // more bytes are needed
};

// ---- MessageHeader ----------------------------------------------------------

struct MessageHeader {
  bool longForm = false;
  uint32_t total = 0;  // wire length of the message, header included
  uint16_t b = 0;
  uint16_t type = 0;
  uint16_t version = 0;  // as read, not clamped
  uint16_t count = 0;    // record count

  size_t HeaderSize() const;
};

// Writes header in its form (long when header.longForm) at the front of out,
// which holds at least header.HeaderSize() bytes: the total, b, type,
// version and count fields, and 0 in the long form's reserved field. The
// counterpart of ReadMessageHeader; the caller makes the fields fit the
// form (a short total and version each below 65536 and 4, the count at
// most 1024).
void WriteMessageHeader(const MessageHeader& header, uint8_t* out);

// Reads and checks the header at the front of bytes. The long form is taken
// when 16 bytes are at hand and all its checks pass, else the first 10 bytes
// are checked as a short header. Incomplete with fewer than 10 bytes,
// Malformed when neither form passes; whether the whole message has arrived
// (total against available) is left to the caller.
UnserializeResult ReadMessageHeader(const uint8_t* bytes, size_t available, MessageHeader& out);

// ---- MessageAttribute -------------------------------------------------------

class MessageAttribute {
 public:
  MessageAttribute() = default;
  MessageAttribute(uint16_t tag, uint16_t version) : m_tag(tag), m_version(version) {}
  MessageAttribute(const MessageAttribute&) = delete;
  MessageAttribute& operator=(const MessageAttribute&) = delete;

  // Writes the record in the form of its version. A record whose wire type
  // is 0 or above 8 is first made empty. False when header plus value does
  // not fit in capacity, an inline value is longer than 8 bytes, a short-form
  // value is longer than 4095 bytes, or a heap value is missing.
  bool Serialize(uint8_t* out, size_t capacity, size_t& written);

  // Reads one record in the form of its version (short form whenever fewer
  // than 12 bytes are at hand). False when the record is truncated, its
  // long header is not marked 12, an inline value is longer than 8 bytes or
  // a heap copy cannot be made. An unknown wire type becomes an empty record
  // that consumes its header alone.
  bool Unserialize(const uint8_t* bytes, size_t available, size_t& consumed);

  // Drops the value: heap freed, length 0, wire type 0.
  void Free();

  // Rewrites a long-form value into what the short form carries: text and
  // data of 4096 bytes or more cut to 4095 (text keeps a final NUL), int64
  // to its low 32 bits, double to float, WIRE_DATA_EX to WIRE_DATA.
  void ConvertToShortForm();

  uint16_t Tag() const { return m_tag; }
  uint16_t WireType() const { return m_wireType; }
  uint32_t Length() const { return m_length; }
  uint16_t Version() const { return m_version; }
  void SetVersion(uint16_t version) { m_version = version; }

  // Heap wire types (string, data, data ex) hold their value on the heap.
  static bool IsHeapType(uint16_t wireType);

  // Inline readers; each reads the little-endian value bytes, zero beyond
  // the record's length. Meaningful for the wire type they are named after.
  int32_t AsInt() const;
  uint8_t AsByte() const;
  float AsFloat() const;
  int64_t AsInt64() const;
  double AsDouble() const;

  // Text of a WIRE_STRING: the characters before the first NUL within the
  // value, so a received value without its NUL still ends inside it. ""
  // for a record without a heap value.
  std::string_view AsString() const;
  // Same text as a C string; always terminated (one spare NUL is kept past
  // every heap value).
  const char* CStr() const;
  // The value bytes: the heap block for heap types, the inline bytes
  // otherwise.
  std::span<const uint8_t> AsData() const;
  bool HasHeapValue() const { return m_heap != nullptr; }

 private:
  friend class ProtocolMessage;

  // Replaces the value with a zero-filled heap block of valueSize bytes plus
  // a spare NUL, the first copySize taken from bytes. False (and the value
  // freed) when the allocation fails.
  bool AssignHeap(const uint8_t* bytes, size_t copySize, size_t valueSize, uint16_t wireType);
  void AssignInline(const void* bytes, size_t size, uint16_t wireType);

  std::unique_ptr<uint8_t[]> m_heap;
  uint8_t m_inline[8] = {};
  uint32_t m_length = 0;
  uint16_t m_tag = 0;
  uint16_t m_wireType = WIRE_EMPTY;
  uint16_t m_version = 1;
};

// ---- ProtocolMessage --------------------------------------------------------

class ProtocolMessage {
 public:
  static constexpr uint32_t kMaxSize = 393210;  // whole message, either form
  static constexpr size_t kMaxRecords = 1024;
  static constexpr uint16_t kMaxType = 275;  // besides MSG_COMPRESSED
  static constexpr uint16_t kMaxVersion = 5;
  static constexpr uint16_t kMaxShortVersion = 3;   // versions 1..3: short form
  static constexpr uint32_t kMaxShortSize = 65535;  // 16-bit total
  static constexpr uint32_t kMaxShortValue = 4095;  // 12-bit value length
  static constexpr size_t kMaxInlineValue = 8;
  static constexpr size_t kMaxStringChars = 4093;  // AddString
  static constexpr size_t kMaxDataSize = 65000;    // AddData
  // AddDataEx: the largest value a long-form message can carry alone.
  static constexpr size_t kMaxDataExSize = kMaxSize - 16 - 12;
  static constexpr size_t kShortHeaderSize = 10;
  static constexpr size_t kLongHeaderSize = 16;
  static constexpr size_t kShortRecordHeaderSize = 4;
  static constexpr size_t kLongRecordHeaderSize = 12;
  static constexpr uint16_t kDefaultB = 2;  // header word b of ordinary messages
  // Frames shorter than this are never worth a container.
  static constexpr size_t kCompressThreshold = 240;

  // Whether a sender tries a MSG_COMPRESSED container for a serialized frame
  // of this type and length: frames of 240 bytes or more, except types 94
  // (channel data), 101 (gateway connect), 128, 129 and 192, which always
  // go out as they are. The sender still keeps the frame when the container
  // is not shorter.
  static bool IsCompressible(uint16_t type, size_t frameLength);

  ProtocolMessage() = default;
  ProtocolMessage(const ProtocolMessage&) = delete;
  ProtocolMessage& operator=(const ProtocolMessage&) = delete;
  ProtocolMessage(ProtocolMessage&&) = default;
  ProtocolMessage& operator=(ProtocolMessage&&) = default;

  // Deletes every record; total, b and type become 0, the version stays.
  virtual void Clear();

  // Writes the whole message in the form of its version into buffer. False
  // when the version is 0, the message does not fit in capacity, it is too
  // big for its form (393210 bytes, 1024 records; 65535 bytes and 4095-byte
  // values in the short form) or a record cannot be written.
  virtual bool Serialize(uint8_t* buffer, size_t capacity, size_t& length);

  // Sets type and b (0 gives 2) and the version: a message without a
  // version whose first record has one takes that record's version;
  // otherwise version 1 to 5 is used as given and anything else gives 5.
  // Lowering the version rewrites the records for the new form.
  virtual ProtocolMessage& SetHeader(uint16_t type, uint16_t b, uint16_t version);

  // After the three operations above, so that they keep the first three
  // slots of the table.
  virtual ~ProtocolMessage() = default;

  // Version change alone (1 to 5, anything else gives 5), with the same
  // record rewriting as SetHeader.
  ProtocolMessage& SetVersion(uint16_t version);

  // Records are appended in wire order and take the message's version at
  // that moment (0 gives 1, above 5 gives 5). A value that cannot be taken
  // (text over 4093 characters, data size out of range, failed copy) appends
  // an empty record instead.
  ProtocolMessage& AddInt(uint16_t tag, int32_t value);
  ProtocolMessage& AddByte(uint16_t tag, uint8_t value);
  ProtocolMessage& AddFloat(uint16_t tag, float value);
  ProtocolMessage& AddInt64(uint16_t tag, int64_t value);
  ProtocolMessage& AddDouble(uint16_t tag, double value);
  // A null text is taken as "".
  ProtocolMessage& AddString(uint16_t tag, const char* text);
  ProtocolMessage& AddString(uint16_t tag, std::string_view text);
  // 1 to 65000 bytes.
  ProtocolMessage& AddData(uint16_t tag, const void* bytes, size_t size);
  // 1 to kMaxDataExSize bytes; for long-form messages only.
  ProtocolMessage& AddDataEx(uint16_t tag, const void* bytes, size_t size);

  // Builds a MSG_COMPRESSED container of an already serialized message, in
  // the header form of this message's version, into out. length is the
  // capacity on entry and the container's length on success. False when
  // the capacity does not exceed the header, zlib fails (for example for
  // lack of room) or the container would not fit its form's length field.
  bool Compress(uint8_t* out, size_t& length, const uint8_t* serialized,
                size_t serializedLength) const;

  // Reads one message from the front of bytes, after clearing this one.
  // Ok sets length to the message's total; after Malformed or Incomplete
  // the message may hold a part of the records and is to be discarded.
  UnserializeResult Unserialize(const uint8_t* bytes, size_t available, size_t& length);

  uint16_t Type() const { return m_type; }
  uint16_t B() const { return m_b; }
  uint16_t Version() const { return m_version; }
  uint32_t Total() const { return m_total; }

  size_t RecordCount() const { return m_records.size(); }
  const MessageAttribute& Record(size_t index) const { return *m_records[index]; }
  const std::vector<std::unique_ptr<MessageAttribute>>& Records() const { return m_records; }

  // First record with this tag and wire type, or null. A record with the
  // tag but another wire type does not count.
  const MessageAttribute* Find(uint16_t tag, uint16_t wireType) const;

  // Typed lookups on the first matching record. The Get forms give 0, 0.0,
  // "" or no bytes when it is absent.
  std::optional<int32_t> FindInt(uint16_t tag) const;
  int32_t GetInt(uint16_t tag) const;
  std::optional<uint8_t> FindByte(uint16_t tag) const;
  uint8_t GetByte(uint16_t tag) const;
  float GetFloat(uint16_t tag) const;
  int64_t GetInt64(uint16_t tag) const;
  double GetDouble(uint16_t tag) const;
  std::string_view GetString(uint16_t tag) const;
  std::span<const uint8_t> GetData(uint16_t tag) const;

 private:
  MessageAttribute& Append(uint16_t tag);

  std::vector<std::unique_ptr<MessageAttribute>> m_records;
  uint32_t m_total = 0;
  uint16_t m_b = 0;
  uint16_t m_type = 0;
  uint16_t m_version = 0;
};
