/*
 * Each block probe feeds its stage's OnsetDetector, which keeps state from call to call, and
 * stores an onset's time in that stage's StageRecord. Mouth and Ear are derived from the Captured
 * and Played times by the position of the first loud sample. Arriving frames go into a ring of the
 * last 256, which the mixed-block probe searches, so an arrival has to be noted before its block
 * is mixed.
 */
#include "voip_client/voice_probe.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "voip_client/voice_engine.h"

namespace {

constexpr int64_t kSampleRate = 48000;
constexpr size_t kArrivals = 256;  // frames remembered for the Received stage
constexpr size_t kStages = static_cast<size_t>(VoiceStage::Count);
// Indexed by VoiceStage, so the order must follow the enum.
constexpr const char* kStageNames[kStages] = {"mouth", "captured", "sent", "received",
                                              "mixed", "played",   "ear"};

std::atomic<bool> enabled{false};

struct StageRecord {
  std::array<std::atomic<int64_t>, kMaxVoiceOnsets> onsets{};
  std::atomic<size_t> count{0};

  // The time is stored before the count, so a reader that sees the new count finds the entry
  // filled. Load and store suffice only with one writer per stage; onsets past the sixteenth are
  // dropped.
  void add(int64_t us) {
    const size_t n = count.load();
    if (n >= kMaxVoiceOnsets) return;
    onsets[n] = us;
    count = n + 1;
  }
};
std::array<StageRecord, kStages> records;

StageRecord& record(VoiceStage s) {
  return records[static_cast<size_t>(s)];
}

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Onset detection of one probing thread's stream of blocks.
class OnsetDetector {
 public:
  // Whether this block at now is an onset.
  bool loudAfterQuiet(const int16_t* samples, size_t count, int64_t now) {
    uint32_t peak = 0, rms = 0;
    measureLevel(samples, count, peak, rms);
    bool onset = false;
    // Zero in m_quietSince means no quiet spell is running, so a stream that starts loud gives no
    // onset. A level from 300 to 999 neither starts nor ends a spell: quiet at 100 ms, 500 at 250
    // ms and loud at 420 ms is an onset, 320 ms after the quiet began.
    if (rms >= kLoudLevel) {
      onset = m_quietSince != 0 && now - m_quietSince >= kQuietMs * 1000;
      m_quietSince = 0;
    } else if (rms < kQuietLevel && m_quietSince == 0) {
      m_quietSince = now;
    }
    return onset;
  }

 private:
  int64_t m_quietSince = 0;
};

// Index of the first loud sample (count when none).
size_t firstLoud(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::abs(int32_t{samples[i]}) >= kLoudSample) return i;
  }
  return count;
}

int64_t samplesUs(size_t n) {
  return static_cast<int64_t>(n) * 1'000'000 / kSampleRate;
}

OnsetDetector captured, sent, mixed, played;

struct Arrival {
  std::atomic<int64_t> timestamp{0};
  std::atomic<int64_t> us{0};
};
std::array<Arrival, kArrivals> arrivals;
std::atomic<size_t> nextArrival{0};

}  // namespace

void enableVoiceOnsetProbes() {
  enabled = true;
}
bool voiceOnsetProbesEnabled() {
  return enabled.load();
}

// With 960 samples and the first loud one at index 240, Mouth lies 720 samples, or 15000 us,
// before Captured.
void probeCapturedBlock(const int16_t* samples, size_t count) {
  if (!enabled.load() || samples == nullptr) return;
  const int64_t now = nowUs();
  if (!captured.loudAfterQuiet(samples, count, now)) return;
  record(VoiceStage::Captured).add(now);
  // The block is complete now: its first loud sample came in that much
  // earlier.
  record(VoiceStage::Mouth).add(now - samplesUs(count - firstLoud(samples, count)));
}

void probeSentBlock(const int16_t* samples, size_t count) {
  if (!enabled.load() || samples == nullptr) return;
  const int64_t now = nowUs();
  if (sent.loudAfterQuiet(samples, count, now)) record(VoiceStage::Sent).add(now);
}

void probeReceivedFrame(int64_t timestamp) {
  if (!enabled.load()) return;
  Arrival& a = arrivals[nextArrival.fetch_add(1) % kArrivals];
  a.timestamp = timestamp;
  a.us = nowUs();
}

void probeMixedBlock(const int16_t* samples, size_t count, int64_t timestamp) {
  if (!enabled.load() || samples == nullptr) return;
  const int64_t now = nowUs();
  if (!mixed.loudAfterQuiet(samples, count, now)) return;
  record(VoiceStage::Mixed).add(now);
  for (const Arrival& a : arrivals) {
    // Only an exact match counts: the mean of differing stamps may equal no arrival, and then no
    // Received onset is recorded for this block.
    if (a.timestamp.load() == timestamp) {
      record(VoiceStage::Received).add(a.us.load());
      break;
    }
  }
}

void probePlayedBlock(const int16_t* samples, size_t count) {
  if (!enabled.load() || samples == nullptr) return;
  const int64_t now = nowUs();
  if (!played.loudAfterQuiet(samples, count, now)) return;
  record(VoiceStage::Played).add(now);
  // A block can be loud by its rms without one sample at kLoudSample; firstLoud then returns
  // count, and Ear falls at the block's end.
  record(VoiceStage::Ear).add(now + samplesUs(firstLoud(samples, count)));
}

size_t voiceOnsets(VoiceStage stage, int64_t* out) {
  const StageRecord& r = record(stage);
  const size_t n = r.count.load();
  for (size_t i = 0; i < n; ++i) out[i] = r.onsets[i].load();
  return n;
}

void printVoiceOnsetProbes(FILE* out) {
  for (size_t s = 0; s < kStages; ++s) {
    int64_t times[kMaxVoiceOnsets];
    const size_t n = voiceOnsets(static_cast<VoiceStage>(s), times);
    if (n == 0) continue;
    std::fprintf(out, "onset %s", kStageNames[s]);
    for (size_t i = 0; i < n; ++i) std::fprintf(out, " %lld", static_cast<long long>(times[i]));
    std::fprintf(out, "\n");
  }
  std::fflush(out);
}
