// The receive side of voice after the datagram worker: a script of
// datagrams from members and strangers (with any payload for the Opus
// decoders), clock steps with playback cycles, playback callbacks taking
// blocks, and switches of the per-speaker streams.
//
// Input, repeated records:
//   0, u16 n, n bytes   a plain datagram, enciphered here when its lengths
//                       agree (as a peer would send it)
//   1, u16 n, n bytes   raw slot bytes, as they are
//   2, b                b x 4 ms pass, then a playback cycle
//   3                   the playback callback takes a block
//   4                   per-speaker streams on or off
//
// Checks: only members (7, 8, 9) and the shared stream get queues; no queue
// holds more than its depth; every block produced is at most one decoded
// 60 ms frame; every cycle's budget is 1 to 60 ms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_input.h"
#include "net/udp.h"
#include "net/udp_datagram.h"
#include "voip_client/voice_clock.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_playback.h"

namespace {

class Members : public VoiceChannelView {
 public:
  bool takesVoice() override { return true; }
  bool isMember(int32_t id) override { return id >= 7 && id <= 9; }
  bool isMuted(int32_t id) override { return id == 9; }
  void noteRemoteAudio() override {}
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "voice_playback: %s\n", what);
  std::abort();
}

ManualVoiceClock& Clock() {
  static ManualVoiceClock clock;
  return clock;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  static Members members;
  setVoiceClock(&Clock());
  setVoiceChannelView(&members);
  voiceRunning = true;  // the intake runs on a running engine's thread
  voiceSenderId = 5;
  voiceChannelId = 3;
}

void Check(const PlaybackSchedule&) {
  if (speakerQueues.size() > 4) Fail("a queue for a stranger");
  speakerQueues.forEach([](PacketQueue& q) {
    if (q.size() > static_cast<size_t>(q.depth())) Fail("queue beyond its depth");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  speakerQueues.clear();
  playbackQueue.clear();
  voiceFlags = VOICE_FLAG_PER_SPEAKER;
  PlaybackSchedule schedule;
  FuzzInput in(data, size);
  UDP::Slot slot;
  VoicePacket played;
  while (!in.empty()) {
    const uint8_t op = in.Byte() % 5;
    switch (op) {
      case 0:
      case 1: {
        const bool plain = op == 0;
        const std::span<const uint8_t> bytes = in.Take(in.U16());
        slot.fill(0);
        std::memcpy(slot.data(), bytes.data(), std::min(bytes.size(), slot.size()));
        if (plain) VoiceDatagram::Encipher(slot.data(), slot.size());
        intakeVoiceDatagram(slot.data());
        break;
      }
      case 2: {
        Clock().advance(in.Byte() * 4);
        const int32_t budget = producePlaybackBlocks(schedule, Clock().monotonicMs());
        if (budget < 1 || budget > 60) Fail("budget out of range");
        break;
      }
      case 3:
        if (playbackQueue.pop(played) && played.length > kMaxDecodedSamples * 2) {
          Fail("block longer than a frame");
        }
        break;
      default:
        voiceFlags ^= VOICE_FLAG_PER_SPEAKER;
        break;
    }
    Check(schedule);
  }
  return 0;
}
