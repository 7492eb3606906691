// The channel client's view of the real voice engine and datagram link
// (ChannelVoice): what the program registers with setChannelVoice.
//
// Threads: as ChannelVoice says; every call goes to an engine function
// that is safe from the user-interface and session threads.
#pragma once

#include <cstdint>

#include "voip_client/channel_voice.h"

// Where screen-share chunks that arrive over the channel go (the share
// receiver installs it); null: dropped.
using VideoPacketSink = void (*)(uint64_t time, int32_t sender, uint32_t flags, uint32_t length,
                                 const uint8_t* data);
void setVideoPacketSink(VideoPacketSink sink);

// The process-wide binding.
ChannelVoice& engineChannelVoice();
