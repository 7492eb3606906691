#include "voip_client/voice_frame_encoder.h"

#include <opus/opus.h>

#include <climits>

int encodeVoiceFrame(OpusEncoder* encoder, const int16_t* pcm, size_t samples, uint8_t* out) {
  if (encoder == nullptr || pcm == nullptr || out == nullptr || samples < 1 || samples > INT_MAX) {
    return 0;
  }
  const opus_int32 length =
      opus_encode(encoder, pcm, static_cast<int>(samples), out, kMaxVoiceFrameBytes);
  if (length < 1 || length > kMaxVoiceFrameBytes) return 0;
  if (length >= kMinVoiceFrameBytes) return length;
  if (opus_packet_pad(out, length, kMinVoiceFrameBytes) != OPUS_OK) return 0;
  return kMinVoiceFrameBytes;
}
