// The receive side of voice: datagram intake and its filters, the routing of
// each speaker's frames into its queue, and the production of mixed 60 ms
// blocks for the playback callback (the steps of voice_steps.h, plus
// routeVoicePacket for voice that arrives over the channel connection).
//
// Speaker queues (speakerQueues) exist only for members of the own channel
// and go again once they have been idle for kSpeakerIdleMs, so neither a
// flood of unknown senders nor a room's comings and goings grows them.
// Decoding happens inside the registry's scan, into buffers of the playback
// thread: no queue pointer outlives a lock.
//
// Threads: intakeVoiceDatagram and producePlaybackBlocks on "voicePlayBack";
// routeVoicePacket there and on the session thread (onChannelData). Locks:
// the registry's, then a queue's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "voip_client/voice_steps.h"

// A speaker queue left empty this long beyond its deadline is removed.
inline constexpr int64_t kSpeakerIdleMs = 1500;
// Largest block decoded from one frame: 60 ms at 48000 Hz.
inline constexpr size_t kMaxDecodedSamples = 2880;

// What the receive path asks of the channel client. The default answers
// from channelClient(); tests install their own before any voice thread
// runs (null restores the default).
class VoiceChannelView {
 public:
  virtual ~VoiceChannelView() = default;
  // The channel is joined with at least two members.
  virtual bool takesVoice() = 0;
  virtual bool isMember(int32_t id) = 0;
  // Muted locally by this user.
  virtual bool isMuted(int32_t id) = 0;
  // remoteTalking and its time.
  virtual void noteRemoteAudio() = 0;
};
void setVoiceChannelView(VoiceChannelView* view);

// Whether a datagram's addressing is one to play: for this member
// (voiceSenderId), for its channel (the channel id, either sign), or a
// broadcast (target 0), from a sender 1..100001.
bool voiceTargetForUs(int32_t sender, int32_t target, int32_t senderId, int32_t channelId);

// One Opus frame of sender: into the sender's queue (per-speaker streams)
// or the shared one, when the sender is a member of the own channel and
// the engine runs; value is not used. Without a running engine every
// speaker queue and the playback queue are emptied instead.
void routeVoicePacket(int64_t timestamp, int32_t sender, int32_t value, int32_t length,
                      const uint8_t* data);
// The routing step alone, for a running engine: false when the frame was
// not queued (not a member, a bad length, no room for another queue).
bool queueSpeakerFrame(int64_t timestamp, int32_t sender, int32_t length, const uint8_t* data);
