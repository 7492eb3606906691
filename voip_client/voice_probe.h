// Onset probes for measuring the voice path's latency (the benchmark's
// mouth-to-ear figure and each stage's share). Off unless enabled, and then
// nearly free: a stage that sees the first loud block after a quiet spell
// records when it did, on the monotonic clock, which every process of the
// machine shares, so a talker's and a listener's times can be compared.
//
// Stages and where they are probed:
//   Mouth      the first loud sample entered the microphone (the capture
//              callback's time less what follows it in the block)
//   Captured   the capture callback delivered that block
//   Sent       the capture thread handed its frame to the link
//   Received   the playback thread took the frame in (found by the frame's
//              time stamp when its block is mixed)
//   Mixed      the mixed block went into playbackQueue
//   Played     the playback callback handed the block to the device
//   Ear        the first loud sample of it reached the device's buffer
//
// Threads: each stage is probed by one thread; the records are atomics,
// read after the stages stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class VoiceStage : int { Mouth, Captured, Sent, Received, Mixed, Played, Ear, Count };

inline constexpr size_t kMaxVoiceOnsets = 16;
// A block is loud from this root mean square on, quiet below kQuietLevel;
// an onset is a loud block after kQuietMs of quiet ones.
inline constexpr uint32_t kLoudLevel = 1000;
inline constexpr uint32_t kQuietLevel = 300;
inline constexpr int64_t kQuietMs = 300;
// A sample is loud from this magnitude on (for the sample-exact stages).
inline constexpr int32_t kLoudSample = 2000;

void enableVoiceOnsetProbes();
bool voiceOnsetProbesEnabled();

// The capture callback's block (Mouth and Captured).
void probeCapturedBlock(const int16_t* samples, size_t count);
// The capture thread's processed block, just sent.
void probeSentBlock(const int16_t* samples, size_t count);
// A frame taken in by the playback thread, by its time stamp.
void probeReceivedFrame(int64_t timestamp);
// A mixed block and the mean time stamp of its frames (Mixed, Received).
void probeMixedBlock(const int16_t* samples, size_t count, int64_t timestamp);
// The block the playback callback plays (Played and Ear).
void probePlayedBlock(const int16_t* samples, size_t count);

// Microseconds on the monotonic clock of the onsets recorded for stage;
// returns how many (at most kMaxVoiceOnsets).
size_t voiceOnsets(VoiceStage stage, int64_t* out);
// One line per stage with onsets: "onset <stage> <us> <us> ...".
void printVoiceOnsetProbes(FILE* out);
