// VoiceCodec: the Opus encoder and decoder pair of one voice stream, at
// 48000 Hz mono: one for the capture path, one per remote speaker queue.
//
// OpusEncoderHandle and OpusDecoderHandle are the move-only owners of the
// library objects, one setter per control. Controls take Opus's own units:
// bit rates in bits per second, bandwidths as the OPUS_BANDWIDTH_* codes
// 1101 (narrowband, 4 kHz) to 1105 (fullband, 20 kHz), OPUS_AUTO (-1000)
// for "the encoder chooses". Every call returns an Opus error code (0 =
// OPUS_OK); a handle without an object answers OPUS_INVALID_STATE.
//
// Threads: none of its own. The capture codec is used and reconfigured
// under echoCancellerLock; a speaker queue's codec under that queue's lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

class OpusEncoderHandle {
 public:
  OpusEncoderHandle() = default;
  // An encoder for rate (Hz), channels and application (OPUS_APPLICATION_*);
  // on failure an empty handle, with the reason in error.
  OpusEncoderHandle(int32_t rate, int32_t channels, int32_t application, int32_t& error);
  ~OpusEncoderHandle();
  OpusEncoderHandle(OpusEncoderHandle&& other) noexcept;
  OpusEncoderHandle& operator=(OpusEncoderHandle&& other) noexcept;
  OpusEncoderHandle(const OpusEncoderHandle&) = delete;
  OpusEncoderHandle& operator=(const OpusEncoderHandle&) = delete;

  explicit operator bool() const { return m_encoder != nullptr; }

  int setBitrate(int32_t bitsPerSecond);  // 500..512000 or OPUS_AUTO
  int setBandwidth(int32_t bandwidth);    // 1101..1105 or OPUS_AUTO
  int setMaxBandwidth(int32_t bandwidth);
  int setSignal(int32_t signal);  // OPUS_SIGNAL_VOICE 3001, _MUSIC 3002, OPUS_AUTO
  int setLsbDepth(int32_t bits);  // 8..24: significant bits of the input
  int setPredictionDisabled(bool disabled);

  // The values in force (for checks and tests); 0 without an encoder.
  int32_t maxBandwidth() const;
  int32_t signal() const;
  int32_t lsbDepth() const;
  int32_t predictionDisabled() const;

  // Encodes one frame of frameSamples samples (2.5 to 120 ms) into at most
  // capacity bytes. Returns the frame's length, or a negative Opus error.
  int32_t encode(const int16_t* pcm, int32_t frameSamples, uint8_t* out, int32_t capacity);

 private:
  OpusEncoder* m_encoder = nullptr;
};

class OpusDecoderHandle {
 public:
  OpusDecoderHandle() = default;
  OpusDecoderHandle(int32_t rate, int32_t channels, int32_t& error);
  ~OpusDecoderHandle();
  OpusDecoderHandle(OpusDecoderHandle&& other) noexcept;
  OpusDecoderHandle& operator=(OpusDecoderHandle&& other) noexcept;
  OpusDecoderHandle(const OpusDecoderHandle&) = delete;
  OpusDecoderHandle& operator=(const OpusDecoderHandle&) = delete;

  explicit operator bool() const { return m_decoder != nullptr; }

  // Decodes one frame into at most maxSamples samples per channel. Returns
  // the samples decoded, or a negative Opus error. data null (or length 0)
  // conceals a lost frame.
  int32_t decode(const uint8_t* data, int32_t length, int16_t* pcm, int32_t maxSamples,
                 bool forwardErrorCorrection = false);

 private:
  OpusDecoder* m_decoder = nullptr;
};

// The pair with its settings, in the order the engine keeps them.
struct VoiceCodec {
  static constexpr int32_t kSampleRate = 48000;
  static constexpr int32_t kChannels = 1;
  static constexpr int32_t kAuto = -1000;  // OPUS_AUTO
  static constexpr int32_t kMinBitrate = 500;
  static constexpr int32_t kMaxBitrate = 500000;
  static constexpr int32_t kMinBandwidth = 1101;  // narrowband
  static constexpr int32_t kMaxBandwidth = 1105;  // fullband
  // Loudspeakers: wideband (8 kHz) leaves less echo to cancel; a headset
  // gets super-wideband (12 kHz).
  static constexpr int32_t kFreehandBandwidth = 1103;
  static constexpr int32_t kHeadsetBandwidth = 1104;
  static constexpr int32_t kLsbDepth = 15;

  int32_t sampleRate = kSampleRate;
  int32_t channels = kChannels;
  int32_t error = 0;  // 0, or OPUS_ALLOC_FAIL (-7) when the encoder could not be made
  OpusEncoderHandle encoder;
  OpusDecoderHandle decoder;
  int32_t bitrate = kAuto;
  int32_t maxBandwidth = kHeadsetBandwidth;
  bool headset = false;

  // Creates both (VoIP application) and applies the stored settings.
  VoiceCodec();

  // Stores bitrate (0 or below: automatic; else clamped to 500..500000) and
  // maximum bandwidth (1101..1105, else automatic), then applies them with
  // an automatic bandwidth, LSB depth 15 and prediction disabled.
  void setBitrate(int32_t bitrate, int32_t maxBandwidth);

  // The capture settings for the speaker mode: bandwidth 1103 with the
  // voice signal type for loudspeakers, 1104 with the music type for a
  // headset; LSB depth 15; headset := !freehand.
  void configure(bool freehand);
};
