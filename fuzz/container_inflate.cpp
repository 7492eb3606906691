// MSG_COMPRESSED containers as a connection receives them: the inflate
// with its size estimate, then the messages inside handed out one per
// step while the container's wire bytes wait at the front of the buffer.
//
// Input: mode, version, then the payload.
//   mode bit 0   0: the payload is the zlib stream itself (as a hostile
//                server writes it); 1: the payload is the inflated content,
//                compressed here by the project's own container writer
//   mode bit 1   a plain frame of the payload's first message follows the
//                container on the wire
//   mode bit 2   the bytes arrive one short read at a time
//   version      header form of the container: 1 to 3 short, 4 and 5 long
//                (taken modulo 5, plus 1)
//
// Checks for mode 1, where the content is known: when it inflates within
// the estimate, the messages delivered are exactly those a reader walking
// the content finds, and the connection is in error exactly when that walk
// does not end at the end of the content; a content over the estimate
// delivers nothing and sets the error flag.
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_socket.h"
#include "net/byte_order.h"
#include "net/connection_owner.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"
#include "net/universe_connection.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "container_inflate: %s\n", what);
  std::abort();
}

Bytes Frame(ProtocolMessage& message) {
  static std::unique_ptr<uint8_t[]> buffer(new uint8_t[ProtocolMessage::kMaxSize]);
  size_t length = 0;
  if (!message.Serialize(buffer.get(), ProtocolMessage::kMaxSize, length)) return {};
  return Bytes(buffer.get(), buffer.get() + length);
}

class Owner : public ConnectionOwner {
 public:
  void OnUniverseMessage(ProtocolMessage& m) override { delivered.push_back(Frame(m)); }
  void OnUniverseConnected() override {}
  void OnUniverseDisconnected() override {}
  void OnWorldMessage(ProtocolMessage&) override {}
  void OnWorldConnected() override {}
  void OnWorldDisconnected() override {}
  void OnXferMessage(ProtocolMessage&) override {}
  void OnXferConnected() override {}
  void OnXferDisconnected() override {}
  void OnVoipcastMessage(ProtocolMessage&) override {}
  void OnVoipcastConnected() override {}
  void OnVoipcastDisconnected() override {}
  void OnTrace(const char*) override {}
  std::vector<Bytes> delivered;
};

// A container header of the given form around a raw payload.
Bytes RawContainer(uint16_t version, std::span<const uint8_t> payload) {
  const bool longForm = version >= 4;
  const size_t header =
      longForm ? ProtocolMessage::kLongHeaderSize : ProtocolMessage::kShortHeaderSize;
  Bytes out(header, 0);
  const uint32_t total = static_cast<uint32_t>(header + payload.size());
  if (longForm) {
    StoreBe16(out.data() + 0, ProtocolMessage::kLongHeaderSize);
    StoreBe16(out.data() + 2, version);
    StoreBe16(out.data() + 4, MSG_COMPRESSED);
    StoreSplit32(out.data() + 12, total);
  } else {
    StoreBe16(out.data() + 0, static_cast<uint16_t>(total));
    StoreBe16(out.data() + 4, MSG_COMPRESSED);
    StoreBe16(out.data() + 6, version);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct Walk {
  std::vector<Bytes> frames;
  bool endsClean = false;  // the last message ends where the content ends
};

Walk WalkContent(std::span<const uint8_t> content) {
  Walk walk;
  size_t offset = 0;
  while (offset < content.size()) {
    ProtocolMessage message;
    size_t used = 0;
    if (message.Unserialize(content.data() + offset, content.size() - offset, used) !=
        UnserializeResult::Ok) {
      return walk;
    }
    walk.frames.push_back(Frame(message));
    offset += used;
  }
  walk.endsClean = !content.empty();
  return walk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  const uint16_t version = static_cast<uint16_t>(input.Byte() % 5 + 1);
  const auto payload = input.Rest();
  const bool known = (mode & 1) != 0;

  Bytes wire;
  if (known) {
    ProtocolMessage shape;
    shape.SetHeader(MSG_COMPRESSED, 0, version);
    size_t length = payload.size() + payload.size() / 1000 + 64;
    wire.resize(length);
    if (!shape.Compress(wire.data(), length, payload.data(), payload.size())) return 0;
    wire.resize(length);
  } else {
    wire = RawContainer(version, payload);
  }
  if (wire.size() > static_cast<size_t>(protocol_framing::kMaxFrameSize)) return 0;
  const size_t containerLength = wire.size();
  if (mode & 2) {
    ProtocolMessage first;
    size_t used = 0;
    if (first.Unserialize(payload.data(), payload.size(), used) == UnserializeResult::Ok) {
      const Bytes frame = Frame(first);
      wire.insert(wire.end(), frame.begin(), frame.end());
    }
  }

  // Per input, so that every allocation of an input is freed within it
  // (leak checks run whenever an input ends with more than it started).
  FuzzSocketOps ops;
  Owner owner;
  SilentSink sink;
  UniverseConnection connection(owner);
  connection.SetSocketOps(&ops);
  connection.SetErrorSink(&sink);
  connection.SetClock([] { return int64_t{1000}; });
  if (connection.Connect(htonl(INADDR_LOOPBACK), 6670) != 0) Fail("in-memory connect refused");
  connection.Poll(1000);
  if (mode & 4) {
    for (size_t offset = 0; offset < wire.size(); offset += 61) {
      ops.AddChunk(std::span<const uint8_t>(wire).subspan(
          offset, std::min<size_t>(61, wire.size() - offset)));
    }
  } else {
    ops.AddChunk(wire);
  }

  int idle = 0;
  for (int polls = 0; polls < 100000 && idle < 4; ++polls) {
    const size_t before = owner.delivered.size();
    const uint64_t read = ops.bytesReceived;
    if (connection.Poll(1000) != 0) break;
    if (connection.decryptedMark() < 0 || connection.decryptedMark() > connection.recvBufLen()) {
      Fail("deciphered mark outside the buffered bytes");
    }
    idle = (owner.delivered.size() != before || ops.bytesReceived != read) ? 0 : idle + 1;
  }

  if (!known) return 0;
  // The content as the receiver inflates it, within the same estimate.
  const uint64_t limit = static_cast<uint64_t>(
      FrameReader::containerInflateLimit(static_cast<int64_t>(containerLength)));
  if (payload.size() > limit || payload.empty()) {
    // Empty content inflates to nothing the container step can read.
    if (!owner.delivered.empty() || !connection.errorFlag())
      Fail("an oversized or empty container was read");
    return 0;
  }
  const Walk walk = WalkContent(payload);
  const size_t inContainer = std::min(owner.delivered.size(), walk.frames.size());
  for (size_t i = 0; i < inContainer; ++i) {
    if (owner.delivered[i] != walk.frames[i])
      Fail("a message of the container differs from its content");
  }
  if (walk.endsClean) {
    if (owner.delivered.size() < walk.frames.size()) Fail("a container message was not delivered");
    if (connection.errorFlag()) {
      // Only the frame after the container may have failed.
      if (!(mode & 2) || owner.delivered.size() != walk.frames.size())
        Fail("a clean container set the error flag");
    }
  } else {
    if (owner.delivered.size() != walk.frames.size())
      Fail("messages after a broken container message");
    if (!connection.errorFlag()) Fail("a broken container left no error");
  }
  return 0;
}
