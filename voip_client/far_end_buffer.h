// FarEndBuffer: the played signal that the echo canceller subtracts from
// the microphone, held back so that it reaches the canceller no later than
// its echo.
//
// Constraint. The canceller (SpeexDSP MDF) can only remove echo of far-end
// samples it has already been given, and only for as long as its filter
// reaches: with the reference for capture block k being the block played
// D frames earlier, it cancels echo whose path delay d (from the playback
// callback handing a block to SDL to the capture callback delivering the
// block that holds its echo) lies in
//     D x N  <=  d  <=  (D + L) x N,   N = 2880 samples (60 ms), L = 8,
// that is 240 ms to 720 ms at D = 4.
//
// Derivation of D = 4. On the playback side a block waits out SDL's device
// buffer (one 60 ms block) and the sound server's period before it leaves
// the loudspeaker; on the capture side its echo is only delivered when the
// 60 ms capture block that holds it is full, behind the input period. Two
// blocks of our own (120 ms) plus two device periods of up to 60 ms each
// make 240 ms = 4 frames as the shortest path to expect; the 8-frame filter
// (480 ms) then covers slower sound servers and the room's reverberation.
//
// Derivation of the capacity D + 1 and of the refill. The two device
// callbacks run on separate clocks, so between two capture callbacks there
// may be zero, one or two playback callbacks. In step the buffer swings
// between D and D + 1 frames. A frame arriving while D + 1 are held would
// stretch the delay, so it is dropped; when capture has run ahead (at most
// D - 1 frames left after the new one) the frame is stored twice, bringing
// the depth back towards D instead of letting the reference lead its echo.
//
// Threads: none of its own; the owner (EchoCanceller) is used under
// echoCancellerLock by the playback and capture callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames of delay between the played block and the reference it yields.
inline constexpr int FAR_END_DELAY_FRAMES = 4;

enum class FarEndPush {
  NotStarted,    // the capture side has not asked for a frame yet
  Dropped,       // already D + 1 frames deep
  Appended,      // stored once
  AppendedTwice  // capture had run ahead: stored twice
};

enum class FarEndTake {
  Frame,   // the oldest frame was handed out
  Empty,   // nothing buffered
  Partial  // less than a frame buffered: emptied, nothing handed out
};

class FarEndBuffer {
 public:
  static constexpr int kDelayFrames = FAR_END_DELAY_FRAMES;
  static constexpr int kCapacityFrames = FAR_END_DELAY_FRAMES + 1;

  // frameSamples N >= 1. Allocates its whole storage here, never later, and
  // starts as reset() leaves it.
  explicit FarEndBuffer(size_t frameSamples);

  // D frames of silence, not started.
  void reset();

  // Capture side, on every captured block: playback may store from now on.
  void markStarted() { m_started = true; }
  bool started() const { return m_started; }

  // Playback side: one frame of `count` samples; a shorter frame is padded
  // with silence and a longer one cut to N.
  FarEndPush push(const int16_t* frame, size_t count);

  // Capture side: the oldest frame into out (N samples).
  FarEndTake take(int16_t* out);

  size_t frameSamples() const { return m_frame; }
  size_t bufferedSamples() const { return m_count; }

 private:
  void append(const int16_t* frame, size_t count);

  size_t m_frame;
  std::vector<int16_t> m_ring;  // kCapacityFrames x N
  size_t m_head = 0;            // oldest sample
  size_t m_count = 0;
  bool m_started = false;
};
