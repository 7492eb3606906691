// sendVoiceFrame: the capture path's send callback while the channel client
// runs. It ties one encoded frame to the channel's talk state (the target
// of the talk mode, the announcement of a talk spell) and hands it to the
// datagram link.
//
// Threads: "voiceCapture", without echoCancellerLock held: the
// announcement takes qv_api_mutex.
#pragma once

#include <cstdint>

// Largest frame the callback accepts before the link's own limit.
inline constexpr uint32_t kMaxVoiceFrameArgument = 65000;

// timestamp: ms on the server's clock, 0 for now. Returns 0 when handed to
// the link (whatever the link's queue then did) or dropped for a private
// talk without a target; -1 unless the channel is joined with at least two
// members; -105 for null data or a length outside 1..65000; -4 when the
// link refuses it (a frame longer than 1455 bytes, the link down, no own
// id).
int32_t sendVoiceFrame(uint64_t timestamp, int32_t payloadType, uint32_t length,
                       const uint8_t* data);
