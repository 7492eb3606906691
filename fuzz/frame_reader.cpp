// The one frame reader of both ends (net/frame_reader.h) on a byte stream
// of its own: deciphering from the mark, the header checks, containers
// inflated and handed out one message per step.
//
// Input: option, cut, then the stream.
//   option bit 0  the receive cipher is keyed from the start (the stream is
//                 then read as cipher text, as the seed maker writes it)
//   option bit 1  the reader lets containers inflate to the message limit
//                 (the development server's) instead of the size estimate
//   option bit 2  a frame of at most 40000 bytes fits the buffer (a small
//                 receiver) instead of the message limit
//   cut           the stream arrives in pieces of cut + 1 bytes
//
// Checks: the stream reads to the same messages, and to the same refusal,
// whole and in pieces (a reader keeps its state between steps and takes a
// frame only when all of it is there); nothing is read after a refusal;
// the container buffer stays within its limit; the mark never passes the
// buffered bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/stream_key.h"
#include "net/frame_reader.h"
#include "net/protocol_message.h"
#include "net/session_cipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSmallFrame = 40000;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "frame_reader: %s\n", what);
  std::abort();
}

// A receive buffer that keeps taken bytes out of view by an offset.
class Stream final : public FrameBuffer {
 public:
  void Append(const uint8_t* bytes, size_t size) {
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  }
  uint8_t* FrameBytes() override { return m_bytes.data() + m_start; }
  size_t FrameBytesLength() const override { return m_bytes.size() - m_start; }
  void DropFront(size_t count) override {
    if (count > FrameBytesLength()) Fail("dropped more than buffered");
    m_start += count;
  }

 private:
  Bytes m_bytes;
  size_t m_start = 0;
};

// What a message carries, in a form two reads can be compared by.
std::string Describe(const ProtocolMessage& m) {
  std::string out = std::to_string(m.Type()) + "/" + std::to_string(m.Version()) + "/" +
                    std::to_string(m.B()) + ":";
  for (const auto& record : m.Records()) {
    out += std::to_string(record->Tag()) + "." + std::to_string(record->WireType()) + "=";
    for (uint8_t byte : record->AsData()) out += static_cast<char>(byte);
    out += ';';
  }
  return out;
}

struct Outcome {
  std::vector<std::string> messages;
  FrameReader::Step last = FrameReader::Step::NeedMore;
};

bool IsRefusal(FrameReader::Step step) {
  return step != FrameReader::Step::NeedMore && step != FrameReader::Step::Message;
}

// Steps until the reader needs more or refuses; false after a refusal.
bool Drain(FrameReader& reader, Stream& stream, SessionCipher& cipher, Outcome& outcome,
           uint32_t maxFrame, bool estimate) {
  for (;;) {
    ProtocolMessage message;
    const FrameReader::Step step = reader.Next(stream, cipher, message);
    if (reader.decryptedMark() > static_cast<int64_t>(stream.FrameBytesLength())) {
      Fail("mark past the buffered bytes");
    }
    if (reader.containerAllocated() > ProtocolMessage::kMaxSize) Fail("container buffer too big");
    if (estimate && reader.containerAllocated() > FrameReader::containerInflateLimit(maxFrame)) {
      Fail("container buffer over its estimate");
    }
    outcome.last = step;
    if (step == FrameReader::Step::Message) {
      outcome.messages.push_back(Describe(message));
      continue;
    }
    return !IsRefusal(step);
  }
}

Outcome Read(std::span<const uint8_t> bytes, size_t piece, bool keyed, uint32_t maxFrame,
             FrameReader::InflateLimit limit) {
  FrameReader reader(maxFrame, limit);
  SessionCipher cipher;
  if (keyed) KeyWithFuzzMaterial(cipher);
  Stream stream;
  Outcome outcome;
  const bool estimate = limit == FrameReader::InflateLimit::Estimate;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    stream.Append(bytes.data() + at, n);
    if (!Drain(reader, stream, cipher, outcome, maxFrame, estimate)) return outcome;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzInput input(bytes, size);
  const uint8_t option = input.Byte();
  const size_t piece = static_cast<size_t>(input.Byte()) + 1;
  const auto stream = input.Rest();
  const bool keyed = (option & 1) != 0;
  const auto limit = (option & 2) != 0 ? FrameReader::InflateLimit::MessageLimit
                                       : FrameReader::InflateLimit::Estimate;
  const uint32_t maxFrame = (option & 4) != 0 ? kSmallFrame : ProtocolMessage::kMaxSize;

  const Outcome whole = Read(stream, stream.size() + 1, keyed, maxFrame, limit);
  const Outcome cut = Read(stream, piece, keyed, maxFrame, limit);
  if (whole.messages != cut.messages) Fail("the cut changed the messages");
  if (IsRefusal(whole.last) != IsRefusal(cut.last)) Fail("the cut changed the refusal");
  if (IsRefusal(whole.last) && whole.last != cut.last) Fail("the cut changed the kind of refusal");
  return 0;
}
