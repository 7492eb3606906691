/*
 * Encodes one PCM block straight into the caller's buffer and grows a short packet there in place,
 * so a 5-byte frame comes back as 13; each failure yields 0.
 */
#include "voip_client/voice_frame_encoder.h"

#include <opus/opus.h>

#include <climits>

#include "voip_client/voice_codec.h"

int encodeVoiceFrame(OpusEncoderHandle& encoder, const int16_t* pcm, size_t samples, uint8_t* out) {
  // The INT_MAX bound keeps the cast below from wrapping.
  if (!encoder || pcm == nullptr || out == nullptr || samples < 1 || samples > INT_MAX) return 0;
  const int32_t length =
      encoder.encode(pcm, static_cast<int32_t>(samples), out, kMaxVoiceFrameBytes);
  if (length < 1 || length > kMaxVoiceFrameBytes) return 0;
  if (length >= kMinVoiceFrameBytes) return length;
  if (opus_packet_pad(out, length, kMinVoiceFrameBytes) != OPUS_OK) return 0;
  return kMinVoiceFrameBytes;
}
