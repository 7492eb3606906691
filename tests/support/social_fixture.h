// Set-up shared by the tests of the transfer and voice-cast connections,
// channel data, telegrams, contacts, chat and lists: a current instance
// whose universe connection (and, when asked, world connection) runs to a
// loopback server with keys shared with it, so that the test can read what
// the client sends and hand the instance what a server would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "net/message_types.h"
#include "tests/client/client_fixture.h"
#include "tests/client/loopback_server.h"

namespace social_test {

using client_test::C;
using client_test::E;
using client_test::Fired;
using client_test::Key;
using client_test::LoopbackIpv4;
using client_test::LoopbackServer;
using client_test::RecordCallback;
using client_test::RecordEvent;
using client_test::ServerMessage;

// A long-form message read from wire bytes, so that it may hold records no
// sender builds: data records of length 0, strings over 4093 characters.
struct RawRecord {
  uint16_t tag;
  uint16_t wireType;
  std::vector<uint8_t> value;
};

inline void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutSplit32(std::vector<uint8_t>& out, uint32_t v) {
  PutBe16(out, static_cast<uint16_t>(v & 0xFFFF));
  PutBe16(out, static_cast<uint16_t>(v >> 16));
}

inline ProtocolMessage FromWire(uint16_t type, const std::vector<RawRecord>& records) {
  std::vector<uint8_t> body;
  for (const RawRecord& r : records) {
    PutBe16(body, 12);
    PutBe16(body, r.wireType);
    PutBe16(body, r.tag);
    PutBe16(body, 0);
    PutSplit32(body, static_cast<uint32_t>(r.value.size()));
    body.insert(body.end(), r.value.begin(), r.value.end());
  }
  std::vector<uint8_t> wire;
  PutBe16(wire, 16);
  PutBe16(wire, 5);
  PutBe16(wire, type);
  PutBe16(wire, 2);
  PutBe16(wire, static_cast<uint16_t>(records.size()));
  PutBe16(wire, 0);
  PutSplit32(wire, static_cast<uint32_t>(16 + body.size()));
  wire.insert(wire.end(), body.begin(), body.end());
  ProtocolMessage message;
  size_t used = 0;
  EXPECT_EQ(message.Unserialize(wire.data(), wire.size(), used), UnserializeResult::Ok);
  return message;
}

inline std::vector<uint8_t> Bytes(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

class SocialTest : public client_test::StandardClientTest {
 public:
  static constexpr int32_t kSession = 17;
  static constexpr int32_t kCitizen = 321;

 protected:
  // A current instance logged in as a citizen over a keyed universe
  // connection to universe.
  ClientInstance* LoggedIn(LoopbackServer& universe) {
    ClientInstance* instance = CreateConnected(universe);
    if (instance == nullptr) return nullptr;
    universe.KeyWith(instance->universe);
    MarkCitizen(instance, kSession, kCitizen);
    Fired().clear();
    return instance;
  }

  // Connects and keys the world connection of instance to world and marks
  // it in the world named name.
  bool InWorld(ClientInstance* instance, LoopbackServer& world, const std::string& name = "Lobby") {
    if (!ConnectSide(instance, ConnectionKind::World, world)) return false;
    world.KeyWith(instance->world);
    instance->world.setInWorld(true);
    instance->worldName = name;
    return true;
  }

  // Connects and keys a side connection (transfer or voice-cast).
  bool Side(ClientInstance* instance, ConnectionKind conn, LoopbackServer& server) {
    if (!ConnectSide(instance, conn, server)) return false;
    server.KeyWith(*instance->Connection(conn));
    return true;
  }

  // What server received of type since the last clear, after a short wait.
  static std::vector<const ProtocolMessage*> Sent(LoopbackServer& server, uint16_t type,
                                                  int waitMs = 20) {
    server.Read(waitMs);
    std::vector<const ProtocolMessage*> out;
    for (const auto& message : server.received()) {
      if (message->Type() == type) out.push_back(message.get());
    }
    return out;
  }

  // Tags of the records of a message, in wire order.
  static std::vector<uint16_t> Tags(const ProtocolMessage& message) {
    std::vector<uint16_t> tags;
    for (const auto& record : message.Records()) tags.push_back(record->Tag());
    return tags;
  }
};

}  // namespace social_test
