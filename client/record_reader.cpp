/*
 * Copies the records of a server message into attributes and then tells the application.
 * ReadFields walks a table of rows; ReadField finds each row's record and stores its value through
 * the helpers, or as the connection's last reason. Fire is the step after that, so a handler it
 * calls finds the new values in place. The stored reason links the two steps: reading may replace
 * it, and Fire may clear it or put the old one back.
 */
#include "client/record_reader.h"

#include <algorithm>

namespace records {

namespace {

uint16_t WireTypeOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::SignedByte:
    case FieldKind::UnsignedByte:
      return WIRE_BYTE;
    case FieldKind::Float:
      return WIRE_FLOAT;
    case FieldKind::String:
      return WIRE_STRING;
    case FieldKind::Data:
      return WIRE_DATA;
    case FieldKind::Int:
    case FieldKind::Reason:
    case FieldKind::Argument:
      break;
  }
  return WIRE_INT;
}

}  // namespace

void StoreInt(AttributeTable& table, int attribute, int32_t value) {
  // SetInt refuses every type but int and bool, which is the rule.
  table.SetInt(attribute, value);
}

void StoreString(AttributeTable& table, int attribute, const MessageAttribute* record, size_t cap) {
  std::string_view text;
  if (record != nullptr) text = record->AsString();
  if (text.size() > cap) text = text.substr(0, cap);
  table.SetString(attribute, text);
}

// The result is a view, not a copy, so it must be used while the message's bytes are alive.
std::span<const uint8_t> DataOf(const MessageAttribute* record, size_t cap) {
  if (record == nullptr || !record->HasHeapValue()) return {};
  std::span<const uint8_t> bytes = record->AsData();
  if (bytes.size() > cap) bytes = bytes.first(cap);
  return bytes;
}

void StoreData(AttributeTable& table, int attribute, const MessageAttribute* record, size_t cap) {
  // SetData leaves other types, and blobs over the type's limit, alone.
  table.SetData(attribute, DataOf(record, cap));
}

int32_t ReadField(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message,
                  const FieldSpec& field) {
  // The wire type is part of the lookup, so a record with the right tag but another type counts as
  // missing.
  const MessageAttribute* record = message.Find(field.tag, WireTypeOf(field.kind));
  if (record == nullptr && field.onlyWhenPresent) return 0;
  AttributeTable& table = host.Attributes();
  switch (field.kind) {
    case FieldKind::Int: {
      const int32_t value = record ? record->AsInt() : 0;
      StoreInt(table, field.attribute, value);
      return value;
    }
    case FieldKind::SignedByte: {
      // The cast turns byte 0xFF into -1; the UnsignedByte case below gives 255 for the same byte.
      const int32_t value = record ? static_cast<int8_t>(record->AsByte()) : 0;
      StoreInt(table, field.attribute, value);
      return value;
    }
    case FieldKind::UnsignedByte: {
      const int32_t value = record ? record->AsByte() : 0;
      StoreInt(table, field.attribute, value);
      return value;
    }
    case FieldKind::Float:
      table.SetFloat(field.attribute, record ? record->AsFloat() : 0.0f);
      return 0;
    case FieldKind::String:
      StoreString(table, field.attribute, record, field.cap);
      return 0;
    case FieldKind::Data:
      StoreData(table, field.attribute, record, field.cap);
      return 0;
    case FieldKind::Reason: {
      const int32_t reason = record ? record->AsInt() : 0;
      // Replaces the stored reason at once, so a caller that needs ReasonMode::Restored must save
      // the old value before it reads the rows.
      host.LastReason(conn) = reason;
      return reason;
    }
    case FieldKind::Argument:
      return record ? record->AsInt() : 0;
  }
  return 0;
}

int32_t ReadFields(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message,
                   std::span<const FieldSpec> fields) {
  int32_t reason = 0;
  for (const FieldSpec& field : fields) {
    const int32_t value = ReadField(host, conn, message, field);
    // Values of other rows are dropped, so an Int row placed after the Reason row cannot replace
    // the returned reason.
    if (field.kind == FieldKind::Reason || field.kind == FieldKind::Argument) reason = value;
  }
  return reason;
}

void Fire(RecordHost& host, ConnectionKind conn, const Notify& notify, int32_t argument,
          int32_t previous) {
  switch (notify.kind) {
    case Notify::Kind::None:
      return;
    case Notify::Kind::Event:
      if (!host.Destroyed() && host.HasEvent(notify.slot)) host.CallEvent(notify.slot);
      return;
    case Notify::Kind::Callback: {
      const bool call = !host.Destroyed() && host.HasCallback(notify.slot);
      if (call) {
        // argument is a copy, so for a reply with reason 5 the handler still receives 5 while the
        // stored reason already reads 0. Without a handler the 5 stays stored.
        if (notify.mode == ReasonMode::ResetBefore) host.LastReason(conn) = 0;
        host.CallCallback(notify.slot, argument);
        if (notify.mode == ReasonMode::Restored) host.LastReason(conn) = previous;
      }
      if (notify.mode == ReasonMode::ResetAfter) host.LastReason(conn) = 0;
      return;
    }
  }
}

}  // namespace records
