// The steps of the capture and playback paths that the engine's threads and
// callbacks hand their data to: the processing chain (echo canceller,
// suppressors, noise suppression, gain control), the encoder hand-off, the
// datagram intake, and the decoding and mixing of the remote speakers.
//
// The engine calls each at one point of its threads and callbacks; the
// contract of each is stated here: who calls it, on which thread, what it
// may lock. voice_steps_plain.cpp holds the plain path (no processing:
// frames are encoded as captured; nothing is received or mixed), which the
// voice processing replaces as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "voip_client/packet_queue.h"

// ---- capture path ---------------------------------------------------------------

// onAudioCaptured (SDL's capture thread), after conversion and before the
// block is queued: echo cancellation against the far end and residual-echo
// suppression, in place. Takes echoCancellerLock itself; must not block
// otherwise or allocate.
void captureEchoStep(int16_t* samples, size_t count);

// voiceCaptureThread, for each block taken from captureQueue while capture
// is on, the block is not empty and the clock offset is known: processing,
// encoding, the send callback (called without echoCancellerLock held: it
// takes qv_api_mutex), and the input level meters.
void processCapturedBlock(VoicePacket& block);

// voiceCaptureThread, after each wait for a block: the duck gains.
void updateDuckGains();

// setCaptureEnabled(true), before the device starts: the echo canceller
// restarts its adaptation. Takes echoCancellerLock itself.
void restartEchoAdaptation();
// setCaptureEnabled(false), after the device paused: the echo state and
// its suppressor are destroyed (the capture thread rebuilds them). Takes
// echoCancellerLock itself.
void releaseEchoChain();

// voiceStart: a fresh noise-suppression state; voiceStop (threads not
// kept): none. Take echoCancellerLock themselves.
void renewNoiseSuppressor();
void releaseNoiseSuppressor();

// ---- playback path --------------------------------------------------------------

// onAudioPlayback (SDL's playback thread), while capture is on: the block
// just played (after the output gain) as the echo canceller's far end, or
// null for a block of silence. Takes echoCancellerLock itself (the engine
// holds no queue lock here).
void feedFarEnd(const int16_t* samples, size_t count);

// voicePlaybackThread, for each slot taken from the UDP receive queue (as
// received: a consistent, enciphered datagram of its total-length field's
// size): decipher, filter, route to the speaker queues.
void intakeVoiceDatagram(uint8_t* slot);

// The playback thread's schedule across cycles.
struct PlaybackSchedule {
  int64_t schedule = 0;  // monotonic ms at which the blocks produced so far end
  bool idle = false;
};

// voicePlaybackThread, once per cycle after the intake (cycleStart =
// monotonic ms): the ready speaker queues decoded and mixed into
// playbackQueue. Returns the next cycle's budget in ms (1 to 60).
int32_t producePlaybackBlocks(PlaybackSchedule& schedule, int64_t cycleStart);
