// Throughput of the message wire format: writing plus compressing, and
// reading, for a chat-sized message and a full 65000-byte data message.
// Items are messages, bytes are the serialized frame's bytes.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "net/protocol_message.h"

namespace {

// Two builders fill a message, one with short chat fields and one with a maximum-size blob, and
// are passed as function pointers to two shared loops. One loop serializes and compresses the same
// message on each pass; the other serializes once through Frame, then parses those bytes
// repeatedly. Building the message stays outside the timed loops.
void BuildChat(ProtocolMessage& m) {
  m.SetHeader(MSG_CHAT, 0, 5)
      .AddInt(32, 12345)
      .AddInt(1, 0)
      .AddString(29, "Somebody")
      .AddString(66, "hello there, is anyone around to look at the new gallery?");
}

void BuildData(ProtocolMessage& m) {
  // Values from a small alphabet: about as compressible as typical blobs.
  std::mt19937 rng(42);
  std::vector<uint8_t> blob(ProtocolMessage::kMaxDataSize);
  // The mask keeps the low four bits, so 0xA7 becomes 7 and only 0 to 15 occur. The fixed seed
  // gives the same blob in each run, keeping results comparable.
  for (auto& b : blob) b = static_cast<uint8_t>(rng() & 0x0F);
  m.SetHeader(MSG_TELEGRAM_SEND, 0, 5).AddInt(1, 7).AddData(190, blob.data(), blob.size());
}

std::vector<uint8_t> Frame(ProtocolMessage& m) {
  // Starts at the maximum size, then shrinks to the written length, because Unserialize takes
  // frame.size() as its input length.
  std::vector<uint8_t> frame(ProtocolMessage::kMaxSize);
  size_t length = 0;
  m.Serialize(frame.data(), frame.size(), length);
  frame.resize(length);
  return frame;
}

void SerializeCompress(benchmark::State& state, void (*build)(ProtocolMessage&)) {
  ProtocolMessage m;
  build(m);
  std::vector<uint8_t> frame(ProtocolMessage::kMaxSize);
  std::vector<uint8_t> container;
  size_t frameLength = 0;
  for (auto _ : state) {
    if (!m.Serialize(frame.data(), frame.size(), frameLength)) {
      // SkipWithError does not leave the loop by itself, so the break must follow.
      state.SkipWithError("serialize failed");
      break;
    }
    // Leaves 512 bytes beyond the frame: a 100-byte frame gets 612.
    container.resize(frameLength + 512);
    size_t length = container.size();
    bool ok = m.Compress(container.data(), length, frame.data(), frameLength);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(container.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Counts bytes before compression, so the rate does not depend on the compression ratio.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frameLength));
}

void Unserialize(benchmark::State& state, void (*build)(ProtocolMessage&)) {
  ProtocolMessage source;
  build(source);
  const std::vector<uint8_t> frame = Frame(source);
  // Reused across passes, so its construction is not timed.
  ProtocolMessage m;
  for (auto _ : state) {
    size_t length = 0;
    UnserializeResult r = m.Unserialize(frame.data(), frame.size(), length);
    if (r != UnserializeResult::Ok) {
      state.SkipWithError("unserialize failed");
      break;
    }
    benchmark::DoNotOptimize(m.RecordCount());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void BM_SerializeCompressChat(benchmark::State& state) {
  SerializeCompress(state, BuildChat);
}
void BM_SerializeCompressData64K(benchmark::State& state) {
  SerializeCompress(state, BuildData);
}
void BM_UnserializeChat(benchmark::State& state) {
  Unserialize(state, BuildChat);
}
void BM_UnserializeData64K(benchmark::State& state) {
  Unserialize(state, BuildData);
}

}  // namespace

BENCHMARK(BM_SerializeCompressChat);
BENCHMARK(BM_SerializeCompressData64K);
BENCHMARK(BM_UnserializeChat);
BENCHMARK(BM_UnserializeData64K);
