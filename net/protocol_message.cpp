// Sections: header write and check, record write and read, conversion to the short
// form, message build, message write, compression, message read, lookups.

#include "net/protocol_message.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "net/byte_order.h"

namespace {

// Turns messages of tagged records into wire bytes and back, in a short or a long form that
// follows from the version. The Add calls append records through Append; Serialize first brings
// every record to the message's version, then sizes the whole, then writes the header and the
// records. Compress wraps bytes that are already serialized. Unserialize runs the other way,
// through ReadMessageHeader and the record's own Unserialize, and the typed lookups then all go
// through Find. A message needs a version, from SetHeader, SetVersion or a read, before Serialize
// accepts it.
constexpr uint16_t kLongHeaderMark = 16;
constexpr uint16_t kLongRecordMark = 12;
// The second word of a short record header packs two fields: wire type in the top 4 bits, value
// length in the low 12. For example 0x4004 is type 4 (WIRE_STRING) with 4 value bytes, such as
// "abc" and its NUL.
constexpr uint32_t kShortLengthMask = 0x0FFF;
constexpr unsigned kShortTypeShift = 12;
// Values of this size or more do not fit the short form's 12-bit length
// and are cut to kMaxShortValue.
constexpr uint32_t kShortCutThreshold = ProtocolMessage::kMaxShortValue + 1;
constexpr int kCompressionLevel = 9;

// Version 0 counts as short here; callers for which "no version" matters test for it themselves.
bool IsLongForm(uint16_t version) {
  return version > ProtocolMessage::kMaxShortVersion;
}

bool TypeAllowed(uint16_t type) {
  return type <= ProtocolMessage::kMaxType || type == MSG_COMPRESSED;
}

// Version stamped on a record: the message's, kept inside 1..5.
uint16_t RecordVersionFor(uint16_t messageVersion) {
  // A MSG_GATEWAY_CONNECT header passes the check with any version, so 0 and values above 5 do
  // reach this point: 0 gives 1, 9 gives 5. A message that has no version yet also stamps its
  // records 1.
  if (messageVersion == 0) return 1;
  if (messageVersion > ProtocolMessage::kMaxVersion) return ProtocolMessage::kMaxVersion;
  return messageVersion;
}

// Narrowing that stays defined for doubles outside the float range: finite
// values beyond it saturate to infinity as IEEE rounding would.
float DoubleToFloat(double d) {
  // Tested first because a NaN compares false with everything and would slip past the range test.
  // Its sign and payload are not carried over.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
    const float inf = std::numeric_limits<float>::infinity();
    return std::signbit(d) ? -inf : inf;
  }
  return static_cast<float>(d);
}

}  // namespace

// ---- header write and check -------------------------------------------------

size_t MessageHeader::HeaderSize() const {
  return longForm ? ProtocolMessage::kLongHeaderSize : ProtocolMessage::kShortHeaderSize;
}

// The two forms differ in field order as well as width: version and b trade places, and the long
// form puts its total last. StoreSplit32 writes the low half first, so a total of 70000 goes out
// as the words 4464 and 1.
void WriteMessageHeader(const MessageHeader& header, uint8_t* out) {
  if (header.longForm) {
    StoreBe16(out, kLongHeaderMark);
    StoreBe16(out + 2, header.version);
    StoreBe16(out + 4, header.type);
    StoreBe16(out + 6, header.b);
    StoreBe16(out + 8, header.count);
    StoreBe16(out + 10, 0);
    StoreSplit32(out + 12, header.total);
  } else {
    // The cast keeps the low 16 bits only, so the total must be limited beforehand; Serialize and
    // Compress both compare it with kMaxShortSize before they call this.
    StoreBe16(out, static_cast<uint16_t>(header.total));
    StoreBe16(out + 2, header.b);
    StoreBe16(out + 4, header.type);
    StoreBe16(out + 6, header.version);
    StoreBe16(out + 8, header.count);
  }
}

UnserializeResult ReadMessageHeader(const uint8_t* bytes, size_t available, MessageHeader& out) {
  if (!bytes || available < ProtocolMessage::kShortHeaderSize) return UnserializeResult::Incomplete;

  // The mark alone does not settle the form, because a short message of 16 bytes begins with the
  // same word. Take one with b 2 and a single WIRE_STRING "a": read as long, its total comes from
  // the words 0x4002 and 0x6100, far above kMaxSize, so the bytes go on to the short check below.
  if (available >= ProtocolMessage::kLongHeaderSize) {
    ByteReader r(bytes, ProtocolMessage::kLongHeaderSize);
    uint16_t mark = 0, version = 0, type = 0, b = 0, count = 0;
    uint32_t total = 0;
    r.ReadBe16(mark);
    r.ReadBe16(version);
    r.ReadBe16(type);
    r.ReadBe16(b);
    r.ReadBe16(count);
    r.Skip(2);
    r.ReadSplit32(total);
    // MSG_GATEWAY_CONNECT is exempt from the version range, so a caller that gets Ok may still
    // hold version 0 or one above 5 for that type.
    bool versionOk =
        type == MSG_GATEWAY_CONNECT || (version >= 1 && version <= ProtocolMessage::kMaxVersion);
    if (r.Ok() && mark == kLongHeaderMark && count <= ProtocolMessage::kMaxRecords &&
        total <= ProtocolMessage::kMaxSize && TypeAllowed(type) && versionOk) {
      out = MessageHeader{true, total, b, type, version, count};
      return UnserializeResult::Ok;
    }
  }

  ByteReader r(bytes, ProtocolMessage::kShortHeaderSize);
  uint16_t total = 0, b = 0, type = 0, version = 0, count = 0;
  r.ReadBe16(total);
  r.ReadBe16(b);
  r.ReadBe16(type);
  r.ReadBe16(version);
  r.ReadBe16(count);
  bool versionOk =
      type == MSG_GATEWAY_CONNECT || (version >= 1 && version <= ProtocolMessage::kMaxShortVersion);
  // The total is not tested here: 16 bits cannot exceed kMaxSize, and a total smaller than the
  // header is caught by the offset checks in ProtocolMessage::Unserialize.
  if (!r.Ok() || count > ProtocolMessage::kMaxRecords || !TypeAllowed(type) || !versionOk) {
    return UnserializeResult::Malformed;
  }
  out = MessageHeader{false, total, b, type, version, count};
  return UnserializeResult::Ok;
}

// ---- record write and read --------------------------------------------------

bool MessageAttribute::IsHeapType(uint16_t wireType) {
  return wireType == WIRE_STRING || wireType == WIRE_DATA || wireType == WIRE_DATA_EX;
}

// Zeroing the inline bytes matters as much as dropping the heap block: the inline readers load 4
// or 8 bytes whatever the length, and rely on zeros past a shorter value.
void MessageAttribute::Free() {
  m_heap.reset();
  std::memset(m_inline, 0, sizeof m_inline);
  m_length = 0;
  m_wireType = WIRE_EMPTY;
}

bool MessageAttribute::AssignHeap(const uint8_t* bytes, size_t copySize, size_t valueSize,
                                  uint16_t wireType) {
  // The old value goes before anything is checked, so every false return leaves an empty record.
  // For the same reason bytes must not point into this record's own value.
  Free();
  if (valueSize > ProtocolMessage::kMaxSize || copySize > valueSize) return false;
  // One spare zero byte past the value so that text always ends inside the
  // block, whatever the sender put in it.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[valueSize + 1]());
  if (!block) return false;
  if (copySize) std::memcpy(block.get(), bytes, copySize);
  m_heap = std::move(block);
  m_length = static_cast<uint32_t>(valueSize);
  m_wireType = wireType;
  return true;
}

// Sizes above 8 are cut without notice, so Unserialize rejects such a length before it gets here.
void MessageAttribute::AssignInline(const void* bytes, size_t size, uint16_t wireType) {
  Free();
  size = std::min(size, sizeof m_inline);
  std::memcpy(m_inline, bytes, size);
  m_length = static_cast<uint32_t>(size);
  m_wireType = wireType;
}

bool MessageAttribute::Serialize(uint8_t* out, size_t capacity, size_t& written) {
  written = 0;
  if (m_wireType == WIRE_EMPTY || m_wireType > WIRE_DATA_EX) Free();

  const bool longForm = IsLongForm(m_version);
  const size_t header =
      longForm ? ProtocolMessage::kLongRecordHeaderSize : ProtocolMessage::kShortRecordHeaderSize;
  const bool heap = IsHeapType(m_wireType);
  // A longer value would spill into the type bits of the packed word: length 4096 would set the
  // lowest bit of the wire type. All these checks come before the first store, so a false return
  // leaves out untouched.
  if (!longForm && m_length > ProtocolMessage::kMaxShortValue) return false;
  if (!heap && m_length > ProtocolMessage::kMaxInlineValue) return false;
  if (heap && m_length > 0 && !m_heap) return false;
  if (!out || header + m_length > capacity) return false;

  if (longForm) {
    StoreBe16(out, kLongRecordMark);
    StoreBe16(out + 2, m_wireType);
    StoreBe16(out + 4, m_tag);
    StoreBe16(out + 6, 0);
    StoreSplit32(out + 8, m_length);
  } else {
    StoreBe16(out, m_tag);
    StoreBe16(out + 2, static_cast<uint16_t>((m_wireType << kShortTypeShift) | m_length));
  }
  if (m_length) std::memcpy(out + header, heap ? m_heap.get() : m_inline, m_length);
  written = header + m_length;
  return true;
}

bool MessageAttribute::Unserialize(const uint8_t* bytes, size_t available, size_t& consumed) {
  consumed = 0;
  Free();
  if (!bytes || available < ProtocolMessage::kShortRecordHeaderSize) return false;

  ByteReader r(bytes, available);
  uint16_t wireType = 0;
  uint32_t length = 0;
  // With fewer than 12 bytes left even a long-form record is read with the 4-byte header. The
  // reader's offset afterwards, 12 or 4, tells which header was taken.
  if (IsLongForm(m_version) && available >= ProtocolMessage::kLongRecordHeaderSize) {
    uint16_t mark = 0;
    r.ReadBe16(mark);
    r.ReadBe16(wireType);
    r.ReadBe16(m_tag);
    r.Skip(2);
    r.ReadSplit32(length);
    if (!r.Ok() || mark != kLongRecordMark) return false;
  } else {
    uint16_t word = 0;
    r.ReadBe16(m_tag);
    r.ReadBe16(word);
    if (!r.Ok()) return false;
    wireType = static_cast<uint16_t>(word >> kShortTypeShift);
    length = word & kShortLengthMask;
  }
  const size_t header = r.Offset();
  // Tested against the bytes left after the header, before the type is looked at, so even a record
  // of unknown type fails here when its stated length runs past the end.
  if (length > ProtocolMessage::kMaxSize || length > r.Remaining()) return false;

  // An unknown type carries no value: only its header is taken, and what
  // follows is read as the next record.
  if (wireType == WIRE_EMPTY || wireType > WIRE_DATA_EX) {
    consumed = header;
    return true;
  }

  std::span<const uint8_t> value;
  if (!r.ReadSpan(length, value)) return false;
  if (IsHeapType(wireType)) {
    if (!AssignHeap(value.data(), value.size(), value.size(), wireType)) return false;
  } else {
    // Refused rather than cut: AssignInline would keep 8 bytes and report that shorter length,
    // hiding the mismatch with what the sender declared.
    if (length > ProtocolMessage::kMaxInlineValue) return false;
    AssignInline(value.data(), value.size(), wireType);
  }
  consumed = header + length;
  return true;
}

// ---- conversion to the short form -------------------------------------------

void MessageAttribute::ConvertToShortForm() {
  // Must run once per value: a second pass over a converted double would read its four float bytes
  // as a binary64. SetVersion and ProtocolMessage::Serialize therefore test the record's version
  // first and stamp the new one right after.
  switch (m_wireType) {
    case WIRE_STRING:
      if (m_heap && m_length >= kShortCutThreshold) {
        // The block keeps its old size, so both writes stay inside it. A 5000-byte text becomes
        // 4095 bytes: 4094 characters, a NUL at index 4094 that is part of the value, and the
        // spare NUL at index 4095.
        m_length = ProtocolMessage::kMaxShortValue;
        m_heap[m_length - 1] = 0;
        m_heap[m_length] = 0;
      }
      break;
    case WIRE_DATA:
      if (m_heap && m_length >= kShortCutThreshold) {
        m_length = ProtocolMessage::kMaxShortValue;
        m_heap[m_length] = 0;
      }
      break;
    case WIRE_INT64:
      // The low half is already the first four little-endian bytes.
      std::memset(m_inline + 4, 0, 4);
      m_length = 4;
      break;
    case WIRE_DOUBLE: {
      // Taken before the inline bytes are cleared, since AsDouble reads all eight of them.
      float f = DoubleToFloat(AsDouble());
      std::memset(m_inline, 0, sizeof m_inline);
      StoreLe32(m_inline, std::bit_cast<uint32_t>(f));
      m_length = 4;
      break;
    }
    case WIRE_DATA_EX:
      m_wireType = WIRE_DATA;
      break;
    default:
      break;
  }
}

// ---- record values ----------------------------------------------------------

int32_t MessageAttribute::AsInt() const {
  return static_cast<int32_t>(LoadLe32(m_inline));
}

uint8_t MessageAttribute::AsByte() const {
  return m_inline[0];
}

float MessageAttribute::AsFloat() const {
  return std::bit_cast<float>(LoadLe32(m_inline));
}

int64_t MessageAttribute::AsInt64() const {
  return static_cast<int64_t>(LoadLe64(m_inline));
}

double MessageAttribute::AsDouble() const {
  return std::bit_cast<double>(LoadLe64(m_inline));
}

std::string_view MessageAttribute::AsString() const {
  if (!m_heap) return {};
  const char* text = reinterpret_cast<const char*>(m_heap.get());
  // The search is bounded by the value's length, so text without a NUL yields all its bytes and
  // "ab", NUL, "cd" yields "ab". The view points into the record's block and ends with it.
  const void* nul = std::memchr(text, 0, m_length);
  size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : m_length;
  return std::string_view(text, size);
}

const char* MessageAttribute::CStr() const {
  // Needs no length check: the extra zero byte that AssignHeap allocates ends the text even when
  // the received value had no NUL.
  return m_heap ? reinterpret_cast<const char*>(m_heap.get()) : "";
}

std::span<const uint8_t> MessageAttribute::AsData() const {
  if (IsHeapType(m_wireType)) {
    if (!m_heap) return {};
    return std::span<const uint8_t>(m_heap.get(), m_length);
  }
  return std::span<const uint8_t>(m_inline, std::min<size_t>(m_length, sizeof m_inline));
}

// ---- message build ----------------------------------------------------------

void ProtocolMessage::Clear() {
  m_records.clear();
  m_total = 0;
  m_b = 0;
  m_type = 0;
}

ProtocolMessage& ProtocolMessage::SetVersion(uint16_t version) {
  const uint16_t next = (version >= 1 && version <= kMaxVersion) ? version : kMaxVersion;
  // Only lowering touches the records. From 5 to 4 they are just restamped; from 5 to 2 the
  // long-form ones are converted as well, which loses data for good, because raising the version
  // again restores nothing. After a raise the records keep their older stamp until Serialize.
  if (m_version != 0 && next < m_version) {
    for (auto& record : m_records) {
      if (IsLongForm(record->Version()) && !IsLongForm(next)) record->ConvertToShortForm();
      record->SetVersion(next);
    }
  }
  m_version = next;
  return *this;
}

ProtocolMessage& ProtocolMessage::SetHeader(uint16_t type, uint16_t b, uint16_t version) {
  m_type = type;
  m_b = b ? b : kDefaultB;
  // Records added before any header was set carry the version they were
  // added at, and the message keeps it.
  if (m_version == 0 && !m_records.empty() && m_records.front()->Version() != 0) {
    // The version argument is ignored in this case. A new message given AddInt and then
    // SetHeader(type, 0, 5) stays at version 1, because Append stamped that first record 1. Call
    // SetHeader before adding records to get the version asked for.
    m_version = m_records.front()->Version();
  } else {
    SetVersion(version);
  }
  return *this;
}

MessageAttribute& ProtocolMessage::Append(uint16_t tag) {
  // Each record has its own allocation, so references and Find results stay valid while the vector
  // grows; Clear, Unserialize or destruction ends them.
  m_records.push_back(std::make_unique<MessageAttribute>(tag, RecordVersionFor(m_version)));
  return *m_records.back();
}

ProtocolMessage& ProtocolMessage::AddInt(uint16_t tag, int32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, static_cast<uint32_t>(value));
  Append(tag).AssignInline(bytes, sizeof bytes, WIRE_INT);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddByte(uint16_t tag, uint8_t value) {
  Append(tag).AssignInline(&value, 1, WIRE_BYTE);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddFloat(uint16_t tag, float value) {
  uint8_t bytes[4];
  StoreLe32(bytes, std::bit_cast<uint32_t>(value));
  Append(tag).AssignInline(bytes, sizeof bytes, WIRE_FLOAT);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddInt64(uint16_t tag, int64_t value) {
  uint8_t bytes[8];
  StoreLe64(bytes, static_cast<uint64_t>(value));
  Append(tag).AssignInline(bytes, sizeof bytes, WIRE_INT64);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddDouble(uint16_t tag, double value) {
  uint8_t bytes[8];
  StoreLe64(bytes, std::bit_cast<uint64_t>(value));
  Append(tag).AssignInline(bytes, sizeof bytes, WIRE_DOUBLE);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddString(uint16_t tag, const char* text) {
  // The explicit string_view selects the other overload; passing the pointer on would call this
  // one again. A null text becomes a value of length 1, just the NUL, and not an empty record.
  return AddString(tag, std::string_view(text ? text : ""));
}

ProtocolMessage& ProtocolMessage::AddString(uint16_t tag, std::string_view text) {
  MessageAttribute& record = Append(tag);
  // The record is appended before the size test, so a refused text still leaves its tag in the
  // message with no value. At the limit, 4093 characters and the NUL make 4094 bytes, which the
  // short form's 4095 can hold.
  if (text.size() > kMaxStringChars) return *this;
  // The value is the text and its NUL, which the zero-filled block supplies.
  record.AssignHeap(reinterpret_cast<const uint8_t*>(text.data()), text.size(), text.size() + 1,
                    WIRE_STRING);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddData(uint16_t tag, const void* bytes, size_t size) {
  MessageAttribute& record = Append(tag);
  if (!bytes || size == 0 || size > kMaxDataSize) return *this;
  record.AssignHeap(static_cast<const uint8_t*>(bytes), size, size, WIRE_DATA);
  return *this;
}

ProtocolMessage& ProtocolMessage::AddDataEx(uint16_t tag, const void* bytes, size_t size) {
  MessageAttribute& record = Append(tag);
  // The largest size accepted, 393182, plus the 12-byte record header and the 16-byte message
  // header gives exactly kMaxSize, 393210; any other record in the message lowers what fits.
  if (!bytes || size == 0 || size > kMaxDataExSize) return *this;
  record.AssignHeap(static_cast<const uint8_t*>(bytes), size, size, WIRE_DATA_EX);
  return *this;
}

// ---- message write ----------------------------------------------------------

bool ProtocolMessage::Serialize(uint8_t* buffer, size_t capacity, size_t& length) {
  length = 0;
  if (m_version == 0) return false;
  const bool longForm = IsLongForm(m_version);

  // Changes the message itself and has to finish before sizes are added up, since both converting
  // and freeing a record can shorten its value.
  for (auto& record : m_records) {
    if (record->Version() > m_version && IsLongForm(record->Version()) != longForm) {
      record->ConvertToShortForm();
    }
    record->SetVersion(m_version);
    if (record->WireType() == WIRE_EMPTY || record->WireType() > WIRE_DATA_EX) record->Free();
  }

  const size_t recordHeader = longForm ? kLongRecordHeaderSize : kShortRecordHeaderSize;
  size_t size = longForm ? kLongHeaderSize : kShortHeaderSize;
  // Gives the final total before any byte is written, as the header in front must state it. One
  // int record makes 16 + 12 + 4 = 32 bytes in the long form and 10 + 4 + 4 = 18 in the short.
  for (const auto& record : m_records) size += recordHeader + record->Length();

  // The count and total fields must hold what is written, and a receiver
  // takes nothing larger.
  if (m_records.size() > kMaxRecords || size > kMaxSize) return false;
  if (!longForm && size > kMaxShortSize) return false;
  if (!buffer || size > capacity) return false;

  const auto count = static_cast<uint16_t>(m_records.size());
  WriteMessageHeader(
      MessageHeader{longForm, static_cast<uint32_t>(size), m_b, m_type, m_version, count}, buffer);

  size_t offset = longForm ? kLongHeaderSize : kShortHeaderSize;
  for (auto& record : m_records) {
    size_t written = 0;
    // The subtraction cannot wrap, because the computed size was checked against capacity. A
    // record can still refuse, for example a short-form value over 4095 bytes; the buffer then
    // holds a partial message while length stays 0.
    if (!record->Serialize(buffer + offset, capacity - offset, written)) return false;
    offset += written;
  }
  // The total goes only to the header and the caller; Total() is not updated and keeps reporting
  // the last message read.
  length = offset;
  return true;
}

// ---- compression ------------------------------------------------------------

bool ProtocolMessage::Compress(uint8_t* out, size_t& length, const uint8_t* serialized,
                               size_t serializedLength) const {
  const size_t capacity = length;
  const uint16_t version = m_version ? m_version : 1;
  const bool longForm = IsLongForm(version);
  const size_t header = longForm ? kLongHeaderSize : kShortHeaderSize;
  // Also protects the subtraction below, which would wrap if the capacity were smaller than the
  // header.
  if (!out || capacity <= header) return false;
  if (!serialized && serializedLength) return false;

  // In and out for zlib: the room behind the header on entry, the packed size on return. When the
  // data does not fit, compress2 fails and length still holds the caller's capacity.
  uLongf packed = static_cast<uLongf>(capacity - header);
  static const Bytef kNothing = 0;
  if (compress2(out + header, &packed, serialized ? serialized : &kNothing,
                static_cast<uLong>(serializedLength), kCompressionLevel) != Z_OK) {
    return false;
  }
  // The header can be written only now, as its total depends on the packed size; the space for it
  // was left free at the front of out.
  const size_t total = header + packed;
  if (total > (longForm ? size_t{kMaxSize} : size_t{kMaxShortSize})) return false;

  // A container's header word b is 0 and it counts no records.
  WriteMessageHeader(
      MessageHeader{longForm, static_cast<uint32_t>(total), 0, MSG_COMPRESSED, version, 0}, out);
  length = total;
  return true;
}

bool ProtocolMessage::IsCompressible(uint16_t type, size_t frameLength) {
  if (frameLength < kCompressThreshold) return false;
  // This is a list of exceptions, so a newly added message type is compressible unless it is named
  // here.
  switch (type) {
    case MSG_CHANNEL_DATA:
    case MSG_GATEWAY_CONNECT:
    case MSG_CAV:
    case 129:
    case MSG_CAV_192:
      return false;
    default:
      return true;
  }
}

// ---- message read -----------------------------------------------------------

UnserializeResult ProtocolMessage::Unserialize(const uint8_t* bytes, size_t available,
                                               size_t& length) {
  Clear();
  length = 0;
  if (!bytes) available = 0;

  MessageHeader header;
  // A header that fails its checks can never become valid, however many
  // bytes follow, so it is malformed before it is incomplete.
  UnserializeResult result = ReadMessageHeader(bytes, available, header);
  if (result != UnserializeResult::Ok) return result;
  // Nothing is parsed until the whole message is at hand, so a caller may simply retry with the
  // same bytes plus the newly arrived ones.
  if (header.total > available) return UnserializeResult::Incomplete;

  // Used for the records alone; the message itself keeps the version exactly as read. The layout
  // of the records follows from this value, not from header.longForm.
  const uint16_t recordVersion = RecordVersionFor(header.version);
  m_records.reserve(header.count);
  // Records are read within the message's own length. Bytes after it belong
  // to the next frame, and may not have arrived yet: letting a record's
  // checks see them made the same stream valid or malformed depending on
  // how the network cut it.
  const size_t end = header.total;
  size_t offset = header.HeaderSize();
  for (uint16_t i = 0; i < header.count; ++i) {
    // Keeps the subtraction below from wrapping when a header states a total smaller than itself:
    // a short header with total 5 starts its records at offset 10.
    if (offset > end) return UnserializeResult::Malformed;
    auto record = std::make_unique<MessageAttribute>(0, recordVersion);
    size_t consumed = 0;
    if (!record->Unserialize(bytes + offset, end - offset, consumed)) {
      return UnserializeResult::Malformed;
    }
    offset += consumed;
    m_records.push_back(std::move(record));
  }
  // The records must fill the stated total exactly. A short message with total 20 and one int
  // record ends at offset 18 and is refused, as is one without records whose total differs from
  // its header size.
  if (offset != header.total) return UnserializeResult::Malformed;

  // Set only after every record has passed, so a failed read leaves type, b and total at 0 and the
  // previous version in place.
  m_total = header.total;
  m_b = header.b;
  m_type = header.type;
  m_version = header.version;
  length = header.total;
  return UnserializeResult::Ok;
}

// ---- lookups ----------------------------------------------------------------

const MessageAttribute* ProtocolMessage::Find(uint16_t tag, uint16_t wireType) const {
  // A linear search in wire order, so the earliest duplicate wins. A record whose value was
  // refused when added has wire type WIRE_EMPTY, and the typed lookups pass over it.
  for (const auto& record : m_records) {
    if (record->Tag() == tag && record->WireType() == wireType) return record.get();
  }
  return nullptr;
}

// Tells an absent record from one that holds 0, which GetInt cannot.
std::optional<int32_t> ProtocolMessage::FindInt(uint16_t tag) const {
  const MessageAttribute* record = Find(tag, WIRE_INT);
  if (!record) return std::nullopt;
  return record->AsInt();
}

int32_t ProtocolMessage::GetInt(uint16_t tag) const {
  return FindInt(tag).value_or(0);
}

std::optional<uint8_t> ProtocolMessage::FindByte(uint16_t tag) const {
  const MessageAttribute* record = Find(tag, WIRE_BYTE);
  if (!record) return std::nullopt;
  return record->AsByte();
}

uint8_t ProtocolMessage::GetByte(uint16_t tag) const {
  return FindByte(tag).value_or(0);
}

float ProtocolMessage::GetFloat(uint16_t tag) const {
  const MessageAttribute* record = Find(tag, WIRE_FLOAT);
  return record ? record->AsFloat() : 0.0f;
}

int64_t ProtocolMessage::GetInt64(uint16_t tag) const {
  const MessageAttribute* record = Find(tag, WIRE_INT64);
  return record ? record->AsInt64() : 0;
}

double ProtocolMessage::GetDouble(uint16_t tag) const {
  const MessageAttribute* record = Find(tag, WIRE_DOUBLE);
  return record ? record->AsDouble() : 0.0;
}

std::string_view ProtocolMessage::GetString(uint16_t tag) const {
  // The view returned, like the span from GetData, refers to bytes owned by the message; copy them
  // if they must outlive a Clear or the next Unserialize.
  const MessageAttribute* record = Find(tag, WIRE_STRING);
  return record ? record->AsString() : std::string_view();
}

std::span<const uint8_t> ProtocolMessage::GetData(uint16_t tag) const {
  // Matches WIRE_DATA only. A WIRE_DATA_EX value is reached through Find with that wire type and
  // then AsData.
  const MessageAttribute* record = Find(tag, WIRE_DATA);
  return record ? record->AsData() : std::span<const uint8_t>();
}
