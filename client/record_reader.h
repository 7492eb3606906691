// Table-walking reader of server records.
//
// Most handlers of the avatar, object, terrain, HUD, transfer and shop
// families do the same thing: look up a few records by tag and wire type,
// copy each value into an attribute by the attribute's type, remember the
// reply's reason, then fire one event or callback. Those handlers are plain
// tables of FieldSpec rows walked by ReadFields; the few that do more have
// their own code in their family's file and still use these helpers for the
// plain parts.
//
// Sections:
//   RecordHost            what a handler needs from its client instance
//   RecordState           per-instance state kept for these families
//   FieldSpec             one row: tag, wire kind, attribute, cap, presence
//   Notify                the event or callback a handler fires
//   store helpers         one value into one attribute
//   ReadFields, Fire      walk a table, fire a slot
//
// Threads: handlers run on the thread that polls the connection, with the
// client library's lock held; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "client/attribute_table.h"
#include "net/connection_kind.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

class RightsLists;

namespace records {

// ---- RecordHost -------------------------------------------------------------

// Work-buffer caps: a string record is cut to this many characters before
// the attribute setter sees it; data records to this many bytes.
inline constexpr size_t kStringCap = 767;
inline constexpr size_t kLongStringCap = 3002;
inline constexpr size_t kDataCap = 4094;
inline constexpr size_t kBlockCap = 65000;

// The CAV scratch area: 65535 bytes of assembled definition, then its
// int32 length in the processor's byte order.
inline constexpr size_t kCavScratchData = 65535;
inline constexpr size_t kCavScratchSize = kCavScratchData + 4;

struct RecordState;

// What the handlers of these families read and write besides the message.
// ClientInstance provides it for its own connections; tests provide a fake.
class RecordHost {
 public:
  virtual ~RecordHost() = default;

  virtual AttributeTable& Attributes() = 0;
  // The last reason of a connection; the reference stays valid for the
  // whole handler (a destroyed instance is only marked, never freed, while
  // one of its handlers runs).
  virtual int32_t& LastReason(ConnectionKind conn) = 0;
  // Read again after every call out: an event or callback may destroy the
  // instance.
  virtual bool Destroyed() const = 0;

  // Slots are called only when installed; Has* tells whether one is.
  virtual bool HasEvent(int slot) const = 0;
  virtual void CallEvent(int slot) = 0;
  virtual bool HasCallback(int slot) const = 0;
  virtual void CallCallback(int slot, int32_t reason) = 0;

  virtual RecordState& Records() = 0;

  // Wall-clock seconds since 1970 (object build time stamps).
  virtual int64_t WallSeconds() = 0;

  // The cell wait: a monotonic millisecond clock, one poll step of the
  // world connection (false on error), the bytes waiting in its receive
  // buffer, the type of the last message it received, and a short sleep.
  virtual int64_t SteadyMs() = 0;
  virtual bool PollWorldOnce() = 0;
  virtual size_t WorldBufferedBytes() = 0;
  virtual int32_t WorldLastMessageType() = 0;
  virtual void SleepMs(int ms) = 0;

  // Login state of the universe connection: 0 when not logged in as a
  // citizen.
  virtual int32_t OwnCitizen() = 0;
  virtual int32_t OwnPrivilege() = 0;

  virtual RightsLists& Rights() = 0;
  // kCavScratchSize bytes.
  virtual std::span<uint8_t> CavScratch() = 0;
};

// ---- RecordState ------------------------------------------------------------

// Per-instance state of these families; the instance keeps one.
struct RecordState {
  // The cell of the last MSG_CELL_BEGIN, where objects without a cell of
  // their own are placed. Origin until the first cell begins.
  int16_t cellX = 0;
  int16_t cellZ = 0;
  // Set while a cell wait runs, so that a cell begin dispatched inside it
  // does not start a wait of its own.
  bool cellWaitActive = false;
};

// ---- FieldSpec --------------------------------------------------------------

enum class FieldKind : uint8_t {
  Int,           // WIRE_INT
  SignedByte,    // WIRE_BYTE, sign-extended
  UnsignedByte,  // WIRE_BYTE, zero-extended
  Float,         // WIRE_FLOAT, stored only into a float attribute
  String,        // WIRE_STRING, cut to cap characters
  Data,          // WIRE_DATA, cut to cap bytes
  Reason,        // WIRE_INT tag 121 into the connection's last reason
  Argument,      // WIRE_INT tag 121 as the callback's argument, not stored
};

struct FieldSpec {
  uint16_t tag;
  FieldKind kind;
  int16_t attribute;  // QV_* index; unused for Reason and Argument
  uint16_t cap;       // String: characters; Data: bytes
  // Written only when its record is there; otherwise a missing record
  // clears the attribute.
  bool onlyWhenPresent;
};

constexpr FieldSpec IntField(uint16_t tag, int attribute) {
  return {tag, FieldKind::Int, static_cast<int16_t>(attribute), 0, false};
}
constexpr FieldSpec IntFieldIfPresent(uint16_t tag, int attribute) {
  return {tag, FieldKind::Int, static_cast<int16_t>(attribute), 0, true};
}
constexpr FieldSpec SignedByteField(uint16_t tag, int attribute) {
  return {tag, FieldKind::SignedByte, static_cast<int16_t>(attribute), 0, false};
}
constexpr FieldSpec UnsignedByteField(uint16_t tag, int attribute) {
  return {tag, FieldKind::UnsignedByte, static_cast<int16_t>(attribute), 0, false};
}
constexpr FieldSpec FloatField(uint16_t tag, int attribute) {
  return {tag, FieldKind::Float, static_cast<int16_t>(attribute), 0, false};
}
constexpr FieldSpec StringField(uint16_t tag, int attribute, size_t cap = kStringCap) {
  return {tag, FieldKind::String, static_cast<int16_t>(attribute), static_cast<uint16_t>(cap),
          false};
}
constexpr FieldSpec DataField(uint16_t tag, int attribute, size_t cap = kDataCap) {
  return {tag, FieldKind::Data, static_cast<int16_t>(attribute), static_cast<uint16_t>(cap), false};
}
constexpr FieldSpec ReasonField() {
  return {TAG_REASON, FieldKind::Reason, -1, 0, false};
}

// A reply's reason handed to its callback but not kept as the connection's.
constexpr FieldSpec ReasonArgumentField() {
  return {TAG_REASON, FieldKind::Argument, -1, 0, false};
}

// The rows of a reply that carries nothing but its reason.
inline constexpr FieldSpec kReasonOnly[] = {ReasonField()};

// ---- Notify -----------------------------------------------------------------

// What happens to the connection's stored reason around a callback.
enum class ReasonMode : uint8_t {
  Kept,         // stays stored
  ResetBefore,  // set to 0 just before an installed callback is called
  ResetAfter,   // set to 0 afterwards, called or not
  // Set back to what it was before the reply once an installed callback
  // has had it; without a callback the reply's reason stays.
  Restored,
};

struct Notify {
  enum class Kind : uint8_t { None, Event, Callback };
  Kind kind = Kind::None;
  int slot = 0;
  ReasonMode mode = ReasonMode::Kept;
};

constexpr Notify EventSlot(int slot) {
  return {Notify::Kind::Event, slot, ReasonMode::Kept};
}
constexpr Notify CallbackSlot(int slot, ReasonMode mode) {
  return {Notify::Kind::Callback, slot, mode};
}

// ---- store helpers ----------------------------------------------------------

// Int and bool attributes take the value (bool as 0 or 1); others stay.
void StoreInt(AttributeTable& table, int attribute, int32_t value);
// The record's text, cut to cap characters and never read past its length;
// a missing record gives "". The setter refuses a text too long for the
// attribute and the old value stays.
void StoreString(AttributeTable& table, int attribute, const MessageAttribute* record, size_t cap);
// The record's bytes cut to cap; a missing record or one without a value
// empties the attribute. Only object-password and binary attributes take
// bytes, each up to its own limit.
void StoreData(AttributeTable& table, int attribute, const MessageAttribute* record, size_t cap);

// The bytes of a data record cut to cap; empty when absent or valueless.
std::span<const uint8_t> DataOf(const MessageAttribute* record, size_t cap);

// Reads one row into its attribute (or, for a Reason row, the connection's
// last reason) and returns the value read as an int (the reason for a
// Reason or Argument row; 0 for strings, data and floats).
int32_t ReadField(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message,
                  const FieldSpec& field);

// ---- ReadFields, Fire -------------------------------------------------------

// Walks the rows in order; each looks its record up from the start of the
// message. Returns the reason of the last Reason or Argument row, 0
// without one.
int32_t ReadFields(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message,
                   std::span<const FieldSpec> fields);

// The firing step: nothing on a destroyed instance; otherwise the event, or
// the callback with argument, when installed. The reason mode acts on the
// stored reason of conn; previous is what it held before the reply (for
// ReasonMode::Restored).
void Fire(RecordHost& host, ConnectionKind conn, const Notify& notify, int32_t argument,
          int32_t previous = 0);

}  // namespace records
