// The receive path of a protocol connection fed arbitrary bytes through an
// in-memory socket: decipher, frame check, inflate, unserialise, one
// message per step, with the receive cipher unkeyed, keyed from the start,
// or keyed by the owner inside the first message as the handshake does.
//
// Input: config, chunking, action, then the stream.
//   config bits 0-1  class: universe, world, transfer, voice-cast
//          bits 2-3  cipher: 0 clear; 1 keyed, the stream is the plain text
//                    (the harness enciphers it); 2 keyed, the stream is
//                    deciphered as it is; 3 keyed by the owner when the
//                    first message arrives (the harness enciphers what
//                    follows the first frame)
//          bit 4     the owner answers every message (send path, queue)
//          bit 5     the peer closes after the last byte
//          bit 6     sends are refused or cut short now and then
//          bit 7     the owner acts on message (action >> 2) % 16
//   chunking         0: one chunk; else chunks of 1 + (chunking - 1) * 31
//                    bytes, cut further by a repeatable sequence when odd
//   action bits 0-1  0 disconnect, 1 nested poll, 2 reconnect, 3 drain
//
// Checks, besides the sanitizers: the deciphered mark never passes the
// buffered bytes; nothing is delivered once the error flag is set; and
// while the owner stays passive, the messages delivered start with exactly
// the plain frames a reader walking the plain text finds before its first
// container or failure (and include all of them unless the peer closed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_socket.h"
#include "fuzz/support/stream_key.h"
#include "net/connection_owner.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"
#include "net/server_connection.h"
#include "net/session_cipher.h"
#include "net/universe_connection.h"
#include "net/voipcast_connection.h"
#include "net/world_connection.h"
#include "net/xfer_connection.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "protocol_receive: %s\n", what);
  std::abort();
}

void KeyCipher(SessionCipher& cipher) {
  KeyWithFuzzMaterial(cipher);
}

// The message as its bytes at its own version; empty when it does not
// serialise. The buffer is kept from call to call.
Bytes Frame(ProtocolMessage& message) {
  static std::unique_ptr<uint8_t[]> buffer(new uint8_t[ProtocolMessage::kMaxSize]);
  size_t length = 0;
  if (!message.Serialize(buffer.get(), ProtocolMessage::kMaxSize, length)) return {};
  return Bytes(buffer.get(), buffer.get() + length);
}

// The plain frames at the front of the plain text, in order, up to the
// first container, incomplete or malformed message.
std::vector<Bytes> PlainFrames(const Bytes& plain) {
  std::vector<Bytes> frames;
  size_t offset = 0;
  while (offset < plain.size()) {
    ProtocolMessage message;
    size_t used = 0;
    if (message.Unserialize(plain.data() + offset, plain.size() - offset, used) !=
        UnserializeResult::Ok)
      break;
    if (message.Type() == MSG_COMPRESSED && message.Version() != 0) break;
    if (used > static_cast<size_t>(protocol_framing::kMaxFrameSize)) break;
    frames.push_back(Frame(message));
    offset += used;
  }
  return frames;
}

// ---- owner ------------------------------------------------------------------

struct Scenario {
  int cipherMode = 0;
  bool answer = false;
  bool act = false;
  uint32_t actOn = 0;
  int action = 0;
};

class Owner : public ConnectionOwner {
 public:
  explicit Owner(const Scenario& scenario) : m_scenario(scenario) {}

  void Attach(ServerConnection* connection) { m_connection = connection; }

  void OnUniverseMessage(ProtocolMessage& m) override { Message(m); }
  void OnUniverseConnected() override { ++connects; }
  void OnUniverseDisconnected() override { Lost(); }
  void OnWorldMessage(ProtocolMessage& m) override { Message(m); }
  void OnWorldConnected() override { ++connects; }
  void OnWorldDisconnected() override { Lost(); }
  void OnXferMessage(ProtocolMessage& m) override { Message(m); }
  void OnXferConnected() override { ++connects; }
  void OnXferDisconnected() override { Lost(); }
  void OnVoipcastMessage(ProtocolMessage& m) override { Message(m); }
  void OnVoipcastConnected() override { ++connects; }
  void OnVoipcastDisconnected() override { Lost(); }
  void OnTrace(const char* text) override {
    if (text == nullptr) Fail("trace without text");
    ++traces;
  }

  std::vector<Bytes> delivered;
  uint32_t connects = 0;
  uint32_t losses = 0;
  uint32_t traces = 0;
  // The owner did something that changes what the stream means.
  bool intervened = false;
  bool deliveredInError = false;

 private:
  void Message(ProtocolMessage& message) {
    if (m_connection->errorFlag()) deliveredInError = true;
    const uint32_t number = static_cast<uint32_t>(delivered.size());
    delivered.push_back(Frame(message));
    // Re-read every record as the handlers would.
    for (const auto& record : message.Records()) {
      volatile size_t sink =
          record->AsString().size() + std::strlen(record->CStr()) + record->AsData().size();
      (void)sink;
    }
    if (number == 0 && m_scenario.cipherMode == 3) {
      std::lock_guard<SockMutex> hold(m_connection->protocolMutex());
      KeyCipher(m_connection->receiveCipher());
    }
    if (m_scenario.answer) {
      ProtocolMessage reply;
      reply.SetHeader(MSG_KEEPALIVE, 0, 5);
      reply.AddInt(1, static_cast<int32_t>(number));
      // Big enough now and then to take the compressing path.
      static const uint8_t filler[600] = {};
      if (number % 3 == 2) reply.AddData(2, filler, sizeof filler);
      m_connection->Send(reply);
    }
    if (m_scenario.act && number == m_scenario.actOn) Act();
  }

  void Act() {
    switch (m_scenario.action) {
      case 0:
        intervened = true;
        Disconnect();
        break;
      case 1:
        m_connection->Poll(m_connection->Now());
        break;
      case 2:
        intervened = true;
        Disconnect();
        m_connection->Connect(htonl(INADDR_LOOPBACK), 6670);
        break;
      default:
        m_connection->Drain(m_connection->Now());
        break;
    }
  }

  void Disconnect() { m_connection->Disconnect(); }
  // A lost connection ends the stream; what came before it still counts.
  void Lost() { ++losses; }

  const Scenario& m_scenario;
  ServerConnection* m_connection = nullptr;
};

std::unique_ptr<ServerConnection> MakeConnection(int kind, Owner& owner) {
  switch (kind) {
    case 0:
      return std::make_unique<UniverseConnection>(owner);
    case 1:
      return std::make_unique<WorldConnection>(owner);
    case 2:
      return std::make_unique<XferConnection>(owner);
    default:
      return std::make_unique<VoipcastConnection>(owner);
  }
}

// ---- stream -----------------------------------------------------------------

void Encipher(Bytes& bytes, size_t from) {
  if (from >= bytes.size()) return;
  SessionCipher cipher;
  KeyCipher(cipher);
  cipher.Apply(bytes.data() + from, bytes.size() - from, true);
}

// Splits the wire bytes into the reads the socket hands out.
void Chunk(FuzzSocketOps& ops, const Bytes& wire, uint8_t chunking) {
  if (chunking == 0) {
    ops.AddChunk(wire);
    return;
  }
  const size_t base = 1 + static_cast<size_t>(chunking - 1) * 31;
  uint32_t cut = chunking;
  size_t offset = 0;
  while (offset < wire.size()) {
    size_t n = base;
    if (chunking & 1) {
      cut = cut * 1103515245u + 12345u;
      n = 1 + (cut >> 16) % base;
    }
    n = std::min(n, wire.size() - offset);
    ops.AddChunk(std::span<const uint8_t>(wire.data() + offset, n));
    offset += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint8_t chunking = input.Byte();
  const uint8_t action = input.Byte();
  const auto stream = input.Rest();

  Scenario scenario;
  scenario.cipherMode = (config >> 2) & 3;
  scenario.answer = (config & 0x10) != 0;
  scenario.act = (config & 0x80) != 0;
  scenario.actOn = (action >> 2) % 16;
  scenario.action = action & 3;

  // What the connection should read once deciphered, and what goes on the wire.
  Bytes plain(stream.begin(), stream.end());
  Bytes wire = plain;
  switch (scenario.cipherMode) {
    case 1:
      Encipher(wire, 0);
      break;
    case 2: {
      SessionCipher cipher;
      KeyCipher(cipher);
      if (!plain.empty()) cipher.Apply(plain.data(), plain.size(), true);
      break;
    }
    case 3: {
      MessageHeader header;
      if (ReadMessageHeader(plain.data(), plain.size(), header) == UnserializeResult::Ok &&
          header.total <= plain.size()) {
        Encipher(wire, header.total);
      }
      break;
    }
    default:
      break;
  }

  // Per input, so that every allocation of an input is freed within it
  // (leak checks run whenever an input ends with more than it started).
  FuzzSocketOps ops;
  ops.closeAtEnd = (config & 0x20) != 0;
  if (config & 0x40) {
    for (int i = 0; i < 64; ++i)
      ops.sendScript.push_back(i % 3 == 0 ? FuzzSocketOps::kWouldBlock : 7 * i);
  }

  Owner owner(scenario);
  SilentSink sink;
  auto connection = MakeConnection(config & 3, owner);
  owner.Attach(connection.get());
  connection->SetSocketOps(&ops);
  connection->SetErrorSink(&sink);
  connection->SetClock([] { return int64_t{1000}; });
  if (connection->Connect(htonl(INADDR_LOOPBACK), 6670) != 0) Fail("in-memory connect refused");
  // The first poll completes the connect, and the connected step resets the
  // ciphers; key the receive side after it.
  connection->Poll(1000);
  if (scenario.cipherMode == 1 || scenario.cipherMode == 2) {
    std::lock_guard<SockMutex> hold(connection->protocolMutex());
    KeyCipher(connection->receiveCipher());
  }
  // Only now the bytes arrive: none may be read before the cipher is keyed.
  Chunk(ops, wire, chunking);

  // Poll until nothing moves: every poll reads or delivers at most a step.
  int idle = 0;
  for (int polls = 0; polls < 200000 && idle < 4; ++polls) {
    const size_t deliveredBefore = owner.delivered.size();
    const uint64_t readBefore = ops.bytesReceived;
    const bool flagBefore = connection->errorFlag() && !owner.intervened;
    const int rc = connection->Poll(1000);
    if (flagBefore && owner.delivered.size() != deliveredBefore)
      Fail("delivered with the error flag set");
    if (connection->decryptedMark() < 0 || connection->decryptedMark() > connection->recvBufLen()) {
      Fail("deciphered mark outside the buffered bytes");
    }
    if (connection->recvBufLen() > connection->recvBufCapacity())
      Fail("buffer length past capacity");
    // Keyed from the start, the deciphered front of the buffer is the plain
    // text at the same stream position: nothing deciphered twice or skipped.
    if ((scenario.cipherMode == 1 || scenario.cipherMode == 2) && !owner.intervened &&
        owner.losses == 0) {
      const uint64_t start = ops.bytesReceived - static_cast<uint64_t>(connection->recvBufLen());
      const auto mark = static_cast<size_t>(connection->decryptedMark());
      if (start + mark > plain.size() ||
          (mark > 0 && std::memcmp(connection->recvBuf(), plain.data() + start, mark) != 0)) {
        Fail("deciphered bytes differ from the plain text");
      }
    }
    if (rc != 0) break;
    const bool moved = owner.delivered.size() != deliveredBefore ||
                       ops.bytesReceived != readBefore || connection->dispatchPending();
    idle = moved ? 0 : idle + 1;
  }
  connection->Drain(1000);

  if (owner.deliveredInError && !owner.intervened) Fail("a message was handed over in error");
  if (!owner.intervened) {
    const std::vector<Bytes> expected = PlainFrames(plain);
    const size_t common = std::min(expected.size(), owner.delivered.size());
    for (size_t i = 0; i < common; ++i) {
      if (owner.delivered[i] != expected[i]) Fail("a delivered message differs from its frame");
    }
    if (!ops.closeAtEnd && owner.delivered.size() < expected.size())
      Fail("a complete frame was not delivered");
  }
  return 0;
}
