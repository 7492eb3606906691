// Chat and console lines received on the world and universe connections.
//
// The application builds and sends its own MSG_CHAT; this unit handles what
// arrives. Every line fills its attributes; whether QV_EVENT_CHAT fires is
// decided by the channel filters below, after the attributes were written.
#pragma once

#include <cstdint>

namespace chat {

// QV_CHAT_TYPE of a whisper: it fires whatever its channel.
inline constexpr int32_t kWhisperType = 2;
// QV_CHAT_CHANNEL of a world line without a channel record.
inline constexpr int32_t kDefaultChannel = 1;
// The one channel of universe lines that fires.
inline constexpr int32_t kUniverseChannel = 0x1000000;

// World lines fire on channels 0, 1, 2, 16, 32, 64, 128 and 256, and
// whispers on any channel; lines on every other channel (4, 8, above 256)
// are dropped.
bool WorldLineFires(int32_t type, int32_t channel);
// Universe lines fire only on kUniverseChannel.
bool UniverseLineFires(int32_t channel);

}  // namespace chat
