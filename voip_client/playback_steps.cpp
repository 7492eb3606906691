// The playback path's steps (voice_steps.h, voice_playback.h).
//
// Sections: filters, routing, intake, blocks.
#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <vector>

#include "net/udp_datagram.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_message.h"
#include "voip_client/voice_clock.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_mixer.h"
#include "voip_client/voice_playback.h"
#include "voip_client/voice_probe.h"

namespace {

// The key of the one shared queue while per-speaker streams are off.
constexpr int32_t kSharedStream = 1;

class ChannelClientView : public VoiceChannelView {
 public:
  bool takesVoice() override {
    const ChannelCoreState& core = channelClient().core();
    return core.state.load() == CHANNEL_JOINED && core.memberCount.load() >= 2;
  }
  bool isMember(int32_t id) override { return channelClient().members().nameOf(id).has_value(); }
  bool isMuted(int32_t id) override {
    return (channelClient().voices().flags(id) & VOICE_USER_MUTED) != 0;
  }
  void noteRemoteAudio() override { channelClient().noteRemoteAudio(); }
};

ChannelClientView defaultView;
std::atomic<VoiceChannelView*> installedView{&defaultView};

VoiceChannelView& view() {
  return *installedView.load();
}

}  // namespace

void setVoiceChannelView(VoiceChannelView* v) {
  installedView = v != nullptr ? v : &defaultView;
}

// ---- filters --------------------------------------------------------------------

bool voiceTargetForUs(int32_t sender, int32_t target, int32_t senderId, int32_t channelId) {
  if (!channel_wire::isMemberId(sender)) return false;
  return target == 0 || target == senderId || channel_wire::magnitude(target) == channelId;
}

// ---- routing ----------------------------------------------------------------------

namespace {

// routeVoicePacket for a caller that knows whether the playback thread
// exists (the thread itself does).
void route(bool playbackThreadExists, int64_t timestamp, int32_t sender, int32_t length,
           const uint8_t* data) {
  if (!voiceRunning.load() || !playbackThreadExists) {
    speakerQueues.clear();
    playbackQueue.clear();
    return;
  }
  queueSpeakerFrame(timestamp, sender, length, data);
}

}  // namespace

void routeVoicePacket(int64_t timestamp, int32_t sender, int32_t, int32_t length,
                      const uint8_t* data) {
  route(voiceThreadsRunning(), timestamp, sender, length, data);
}

bool queueSpeakerFrame(int64_t timestamp, int32_t sender, int32_t length, const uint8_t* data) {
  if (data == nullptr || length < 1 || !view().isMember(sender)) return false;
  const bool perSpeaker = (voiceFlags.load() & VOICE_FLAG_PER_SPEAKER) != 0;
  return speakerQueues.push(perSpeaker ? sender : kSharedStream, timestamp, data,
                            static_cast<uint32_t>(length));
}

// ---- intake -----------------------------------------------------------------------

void intakeVoiceDatagram(uint8_t* slot) {
  if (slot == nullptr) return;
  // The worker queued it consistent; the slot is checked again all the same
  // before a word of it is deciphered.
  const VoiceDatagram::Header header = VoiceDatagram::ReadHeader(slot);
  if (header.totalLength > VoiceDatagram::kSlotSize ||
      !VoiceDatagram::Decipher(slot, header.totalLength)) {
    return;
  }
  if (!voiceTargetForUs(header.sender, header.target, voiceSenderId.load(),
                        voiceChannelId.load()) ||
      !view().takesVoice() || !view().isMember(header.sender) || view().isMuted(header.sender)) {
    return;
  }
  view().noteRemoteAudio();
  probeReceivedFrame(static_cast<int64_t>(header.timestamp));
  // On the playback thread: it exists.
  route(true, static_cast<int64_t>(header.timestamp), header.sender, header.payloadLength,
        slot + VoiceDatagram::kPayloadOffset);
}

// ---- blocks -----------------------------------------------------------------------

namespace {

constexpr int32_t kBlockBudgetMs = kVoiceBlockMs;
constexpr int32_t kPollBudgetMs = 1;
// Behind by more than this, the schedule starts over from the next block.
constexpr int64_t kScheduleSlackMs = 180;
constexpr size_t kMaxSpeakers = SpeakerRegistry::kMaxQueues;
// Bytes of 48000 Hz 16-bit mono per second.
constexpr int64_t kBytesPerSecond = 96000;

// The playback thread's decode buffers: one block per speaker queue.
struct MixScratch {
  std::vector<std::array<int16_t, kMaxDecodedSamples>> pcm{kMaxSpeakers};
  std::array<std::span<const int16_t>, kMaxSpeakers> blocks{};
  std::array<float, kMaxSpeakers> weights{};
  std::array<int64_t, kMaxSpeakers> timestamps{};
  std::array<int16_t, kMaxDecodedSamples> out{};
};

MixScratch& scratch() {
  static MixScratch s;
  return s;
}

// A speaker's first frame waits for a second (or its deadline), so one
// frame of 60 ms stands by for a late arrival; after the first block each
// block takes what there is.
constexpr size_t kStartFrames = 2;

bool ready(const PacketQueue& queue, int64_t now) {
  const size_t n = queue.size();
  return n >= kStartFrames || (n == 1 && queue.deadlinePassed(now));
}

// Mean of the decoded frames' time stamps, safe for any value a peer sent.
int64_t meanTimestamp(std::span<const int64_t> stamps) {
  __int128 sum = 0;
  for (int64_t t : stamps) sum += t;
  return static_cast<int64_t>(sum / static_cast<__int128>(stamps.size()));
}

// Takes the oldest frame of every queue holding `threshold` frames or past
// its deadline and decodes it; returns how many speakers decoded audio.
size_t decodeSpeakers(MixScratch& s, size_t threshold, int64_t now) {
  size_t decoded = 0;
  VoicePacket packet;
  speakerQueues.forEach([&](PacketQueue& queue) {
    if (decoded == kMaxSpeakers) return;
    std::lock_guard lock(queue.mutex());
    const size_t n = queue.size();
    if (n == 0 || (n < threshold && !queue.deadlinePassed(now))) return;
    if (!queue.pop(packet)) return;
    const int32_t samples =
        queue.codec().decoder.decode(packet.data.data(), static_cast<int32_t>(packet.length),
                                     s.pcm[decoded].data(), kMaxDecodedSamples, false);
    if (samples < 1) return;  // a frame that does not decode is skipped
    s.blocks[decoded] =
        std::span<const int16_t>(s.pcm[decoded].data(), static_cast<size_t>(samples));
    s.timestamps[decoded] = packet.timestamp;
    ++decoded;
  });
  return decoded;
}

void evictIdleQueues(int64_t now) {
  const bool perSpeaker = (voiceFlags.load() & VOICE_FLAG_PER_SPEAKER) != 0;
  speakerQueues.removeIf([&](const PacketQueue& queue) {
    if (queue.empty() && queue.deadline() + kSpeakerIdleMs < now) return true;
    // A member that left the channel: its queue goes with it.
    return perSpeaker && !view().isMember(queue.streamKey());
  });
}

}  // namespace

int32_t producePlaybackBlocks(PlaybackSchedule& schedule, int64_t cycleStart) {
  const int64_t now = cycleStart;
  evictIdleQueues(now);
  size_t readyQueues = 0;
  size_t smallest = SIZE_MAX;
  speakerQueues.forEach([&](PacketQueue& queue) {
    std::lock_guard lock(queue.mutex());
    if (!ready(queue, now)) return;
    ++readyQueues;
    smallest = std::min(smallest, queue.size());
  });

  if (readyQueues == 0) {
    if (schedule.schedule > cycleStart) return kPollBudgetMs;
    if (schedule.idle) return kBlockBudgetMs;
    if (schedule.schedule + kScheduleSlackMs < now) {
      schedule.schedule = 0;
      schedule.idle = true;
    }
    return kPollBudgetMs;
  }

  MixScratch& s = scratch();
  const int blocks = smallest > 3 ? 2 : 1;
  size_t threshold = kStartFrames;
  for (int b = 0; b < blocks; ++b) {
    const size_t decoded = decodeSpeakers(s, threshold, now);
    if (decoded == 0) return kBlockBudgetMs;
    std::span<const int16_t> block;
    if (decoded == 1) {
      block = s.blocks[0];
    } else {
      const size_t n = mixSpeakers(std::span(s.blocks.data(), decoded),
                                   std::span(s.weights.data(), decoded), s.out);
      block = std::span<const int16_t>(s.out.data(), n);
    }
    if (block.empty()) continue;
    if (threshold > 0) --threshold;
    schedule.idle = false;
    const uint32_t bytes = static_cast<uint32_t>(block.size_bytes());
    const int64_t stamp = meanTimestamp(std::span(s.timestamps.data(), decoded));
    playbackQueue.push(stamp, reinterpret_cast<const uint8_t*>(block.data()), bytes, 0);
    probeMixedBlock(block.data(), block.size(), stamp);
    schedule.schedule =
        std::max(schedule.schedule, now) + static_cast<int64_t>(bytes) * 1000 / kBytesPerSecond;
  }
  return kBlockBudgetMs;
}
