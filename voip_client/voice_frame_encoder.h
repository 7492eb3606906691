// One Opus frame per captured block, sized so that every frame sent is one
// that receivers take.
//
// Receivers queue voice datagrams of 45 to 1487 bytes (32 header bytes plus
// 13 to 1455 payload bytes), and a 40-byte datagram is taken for a clock
// reply. Opus frames can be as short as 1 byte (silence in DTX, or a very
// low bit rate), so a frame shorter than kMinVoiceFrameBytes is padded
// (opus_packet_pad: the padding is part of the packet and decodes to the
// same audio), and the encoder is never given room beyond
// kMaxVoiceFrameBytes, so it lowers the bit rate of a frame rather than
// produce one that cannot leave.
//
// Threads: none; the capture thread calls it under echoCancellerLock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/udp_datagram.h"

class OpusEncoderHandle;

inline constexpr int kMinVoiceFrameBytes =
    static_cast<int>(VoiceDatagram::kMinReceivedVoice - VoiceDatagram::kHeaderSize);      // 13
inline constexpr int kMaxVoiceFrameBytes = static_cast<int>(VoiceDatagram::kMaxPayload);  // 1455

// Encodes `samples` samples (a valid Opus frame length at 48000 Hz) into
// out (room for at least kMaxVoiceFrameBytes). Returns the frame's length,
// 13..1455, or 0 when there is no encoder, the block cannot be encoded or
// the frame cannot be padded: a 0-length frame is refused further on and
// never sent.
int encodeVoiceFrame(OpusEncoderHandle& encoder, const int16_t* pcm, size_t samples, uint8_t* out);
