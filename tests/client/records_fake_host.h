// A record host for the family tests: an attribute table, per-connection
// reasons, slot tables that log every call, a scripted world connection for
// the cell wait and a manual millisecond clock. Plus the row machinery of
// the table tests: build a message with a distinct value for every listed
// field, run it, check every attribute and the one slot that fired.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/attribute_names.h"
#include "client/attribute_table.h"
#include "client/qv_reasons.h"
#include "client/record_reader.h"
#include "client/records_routes.h"
#include "net/protocol_message.h"
#include "net/range_list.h"

namespace records_test {

struct SlotCall {
  bool callback;  // false: event
  int slot;
  int32_t argument;
  int32_t storedReason;  // the connection's stored reason during the call
};

class FakeHost : public records::RecordHost {
 public:
  FakeHost() : scratch(records::kCavScratchSize, 0xAA) {}

  AttributeTable& Attributes() override { return attributes; }
  int32_t& LastReason(ConnectionKind conn) override { return reasons[static_cast<int>(conn)]; }
  bool Destroyed() const override { return destroyed; }
  bool HasEvent(int slot) const override { return static_cast<bool>(events.at(slot)); }
  void CallEvent(int slot) override {
    calls.push_back({false, slot, 0, reasons[static_cast<int>(callConn)]});
    if (events.at(slot)) events.at(slot)();
  }
  bool HasCallback(int slot) const override { return static_cast<bool>(callbacks.at(slot)); }
  void CallCallback(int slot, int32_t reason) override {
    calls.push_back({true, slot, reason, reasons[static_cast<int>(callConn)]});
    if (callbacks.at(slot)) callbacks.at(slot)(reason);
  }
  records::RecordState& Records() override { return state; }
  int64_t WallSeconds() override { return wallSeconds; }
  int64_t SteadyMs() override { return nowMs; }
  bool PollWorldOnce() override {
    ++polls;
    return pollStep ? pollStep() : true;
  }
  size_t WorldBufferedBytes() override { return buffered; }
  int32_t WorldLastMessageType() override { return lastWorldType; }
  void SleepMs(int ms) override {
    nowMs += ms;
    sleptMs += ms;
  }
  int32_t OwnCitizen() override { return ownCitizen; }
  int32_t OwnPrivilege() override { return ownPrivilege; }
  RightsLists& Rights() override { return rights; }
  std::span<uint8_t> CavScratch() override { return scratch; }

  // Installs a logging handler in every event and callback slot.
  void InstallAll() {
    for (auto& e : events) e = [] {};
    for (auto& c : callbacks) c = [](int32_t) {};
  }

  AttributeTable attributes;
  std::array<int32_t, 5> reasons{};
  bool destroyed = false;
  std::array<std::function<void()>, QV_EVENT_COUNT> events{};
  std::array<std::function<void(int32_t)>, QV_CALLBACK_COUNT> callbacks{};
  std::vector<SlotCall> calls;
  // Whose stored reason a call records.
  ConnectionKind callConn = ConnectionKind::World;

  records::RecordState state;
  int64_t wallSeconds = 1'700'000'000;
  int64_t nowMs = 5'000'000;
  int64_t sleptMs = 0;
  std::function<bool()> pollStep;
  int polls = 0;
  size_t buffered = 0;
  int32_t lastWorldType = 0;
  int32_t ownCitizen = 0;
  int32_t ownPrivilege = 0;
  RightsLists rights;
  std::vector<uint8_t> scratch;
};

inline ProtocolMessage Message(uint16_t type) {
  ProtocolMessage message;
  message.SetHeader(type, 0, 5);
  return message;
}

inline std::string Text(const AttributeTable& table, int attribute) {
  return table.GetString(attribute);
}

inline std::vector<uint8_t> Bytes(const AttributeTable& table, int attribute) {
  const auto data = table.GetData(attribute);
  return {data.begin(), data.end()};
}

// ---- rows of the table tests ------------------------------------------------

enum class K { Int, SByte, UByte, Float, Str, LongStr, Data, Reason };

struct F {
  uint16_t tag;
  K kind;
  int attribute;  // unused for Reason
};

struct Row {
  const char* name;
  ConnectionKind conn;
  uint16_t type;
  std::vector<F> fields;
  bool callback;  // false: event
  int slot;
  // The reason the full message carries; 0 for members that read more
  // fields only on success.
  int32_t reason = 77;
  // Login state for the gated members.
  int32_t ownCitizen = 0;
};

inline int32_t IntValueFor(size_t i) {
  return 1000 + 17 * static_cast<int32_t>(i);
}
inline uint8_t ByteValueFor(size_t i) {
  return static_cast<uint8_t>(0xF0 + i);
}
inline float FloatValueFor(size_t i) {
  return 1.5f + static_cast<float>(i);
}
inline std::string TextValueFor(const F& f) {
  return "text-" + std::to_string(f.tag);
}
inline std::vector<uint8_t> DataValueFor(const F& f) {
  return {static_cast<uint8_t>(f.tag), 1, 2, static_cast<uint8_t>(f.tag >> 8)};
}

// A message carrying every field of the row with its distinct value.
inline ProtocolMessage FullMessage(const Row& row) {
  ProtocolMessage message = Message(row.type);
  for (size_t i = 0; i < row.fields.size(); ++i) {
    const F& f = row.fields[i];
    switch (f.kind) {
      case K::Int:
        message.AddInt(f.tag, IntValueFor(i));
        break;
      case K::SByte:
      case K::UByte:
        message.AddByte(f.tag, ByteValueFor(i));
        break;
      case K::Float:
        message.AddFloat(f.tag, FloatValueFor(i));
        break;
      case K::Str:
      case K::LongStr:
        message.AddString(f.tag, TextValueFor(f));
        break;
      case K::Data: {
        const auto bytes = DataValueFor(f);
        message.AddData(f.tag, bytes.data(), bytes.size());
        break;
      }
      case K::Reason:
        message.AddInt(f.tag, row.reason);
        break;
    }
  }
  return message;
}

inline bool HasReason(const Row& row) {
  for (const F& f : row.fields) {
    if (f.kind == K::Reason) return true;
  }
  return false;
}

// Every attribute got its field's value, and exactly the row's slot fired.
inline void ExpectFullRow(const Row& row) {
  SCOPED_TRACE(row.name);
  FakeHost host;
  host.InstallAll();
  host.callConn = row.conn;
  host.ownCitizen = row.ownCitizen;
  ASSERT_TRUE(records::DispatchRecord(host, row.conn, FullMessage(row)));
  const AttributeTable& t = host.attributes;
  for (size_t i = 0; i < row.fields.size(); ++i) {
    const F& f = row.fields[i];
    SCOPED_TRACE(testing::Message() << "tag " << f.tag);
    const bool isBool = AttributeTable::IsType(f.attribute, AttributeType::Bool);
    switch (f.kind) {
      case K::Int:
        EXPECT_EQ(t.GetInt(f.attribute), isBool ? 1 : IntValueFor(i));
        break;
      case K::SByte:
        EXPECT_EQ(t.GetInt(f.attribute), isBool ? 1 : static_cast<int8_t>(ByteValueFor(i)));
        break;
      case K::UByte:
        EXPECT_EQ(t.GetInt(f.attribute), isBool ? 1 : ByteValueFor(i));
        break;
      case K::Float:
        EXPECT_EQ(t.GetFloat(f.attribute), FloatValueFor(i));
        break;
      case K::Str:
      case K::LongStr:
        EXPECT_EQ(Text(t, f.attribute), TextValueFor(f));
        break;
      case K::Data:
        EXPECT_EQ(Bytes(t, f.attribute), DataValueFor(f));
        break;
      case K::Reason:
        break;
    }
  }
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].callback, row.callback);
  EXPECT_EQ(host.calls[0].slot, row.slot);
  if (row.callback) {
    EXPECT_EQ(host.calls[0].argument, HasReason(row) ? row.reason : 0);
  }
}

// Fields whose records are missing clear their attributes (0, 0.0, "", no
// bytes), and the slot still fires.
inline void ExpectEmptyRow(const Row& row) {
  SCOPED_TRACE(row.name);
  FakeHost host;
  host.InstallAll();
  host.ownCitizen = row.ownCitizen;
  AttributeTable& t = host.attributes;
  for (const F& f : row.fields) {
    if (f.kind == K::Reason) continue;
    t.SetInt(f.attribute, 5);
    t.SetFloat(f.attribute, 5.0f);
    t.SetString(f.attribute, "old");
    const uint8_t old[] = {9, 9};
    t.SetData(f.attribute, old, sizeof old);
  }
  host.reasons[static_cast<int>(row.conn)] = 55;
  ASSERT_TRUE(records::DispatchRecord(host, row.conn, Message(row.type)));
  for (const F& f : row.fields) {
    SCOPED_TRACE(testing::Message() << "tag " << f.tag);
    switch (f.kind) {
      case K::Int:
      case K::SByte:
      case K::UByte:
        EXPECT_EQ(t.GetInt(f.attribute), 0);
        break;
      case K::Float:
        EXPECT_EQ(t.GetFloat(f.attribute), 0.0f);
        break;
      case K::Str:
      case K::LongStr:
        EXPECT_EQ(Text(t, f.attribute), "");
        break;
      case K::Data:
        EXPECT_TRUE(t.GetData(f.attribute).empty());
        break;
      case K::Reason:
        break;
    }
  }
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].slot, row.slot);
  if (row.callback && HasReason(row)) {
    EXPECT_EQ(host.calls[0].argument, 0);
  }
}

// A record of each field under the wrong wire type counts as missing.
inline void ExpectWrongWireTypeIgnored(const Row& row) {
  SCOPED_TRACE(row.name);
  FakeHost host;
  host.InstallAll();
  host.ownCitizen = row.ownCitizen;
  ProtocolMessage message = Message(row.type);
  for (const F& f : row.fields) {
    if (f.kind == K::Reason) continue;
    // A string where an int is wanted, an int anywhere else.
    if (f.kind == K::Int) {
      message.AddString(f.tag, "12");
    } else {
      message.AddInt(f.tag, 12);
    }
  }
  AttributeTable& t = host.attributes;
  for (const F& f : row.fields) {
    if (f.kind != K::Reason) t.SetInt(f.attribute, 9);
  }
  ASSERT_TRUE(records::DispatchRecord(host, row.conn, message));
  for (const F& f : row.fields) {
    SCOPED_TRACE(testing::Message() << "tag " << f.tag);
    if (f.kind == K::Int || f.kind == K::SByte || f.kind == K::UByte) {
      EXPECT_EQ(t.GetInt(f.attribute), 0);
    }
    if (f.kind == K::Str || f.kind == K::LongStr) {
      EXPECT_EQ(Text(t, f.attribute), "");
    }
  }
}

}  // namespace records_test
