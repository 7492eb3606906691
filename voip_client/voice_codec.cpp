/*
 * Wraps libopus in two move-only handles, each owning one library object, and joins them in
 * VoiceCodec with the settings of the stream. The constructor creates the encoder, applies the
 * stored settings to it and then creates the decoder; setBitrate and configure later change the
 * encoder alone. A handle whose creation failed stays empty and answers with an error code or 0,
 * so callers get a value to test instead of a call on a null object.
 */
#include "voip_client/voice_codec.h"

#include <algorithm>
#include <utility>

#include <opus/opus.h>

// ---- OpusEncoderHandle --------------------------------------------------------

OpusEncoderHandle::OpusEncoderHandle(int32_t rate, int32_t channels, int32_t application,
                                     int32_t& error) {
  int result = OPUS_OK;
  m_encoder = opus_encoder_create(rate, channels, application, &result);
  // The pointer decides, not the code alone: a null object never reports OPUS_OK, and falls back
  // to OPUS_ALLOC_FAIL if the library gave no reason.
  error = m_encoder ? OPUS_OK : (result != OPUS_OK ? result : OPUS_ALLOC_FAIL);
}

OpusEncoderHandle::~OpusEncoderHandle() {
  if (m_encoder) opus_encoder_destroy(m_encoder);
}

// The source is left empty, so its destructor does not destroy the encoder a second time.
OpusEncoderHandle::OpusEncoderHandle(OpusEncoderHandle&& other) noexcept
    : m_encoder(std::exchange(other.m_encoder, nullptr)) {}

OpusEncoderHandle& OpusEncoderHandle::operator=(OpusEncoderHandle&& other) noexcept {
  // Without this test a self-move would destroy the encoder and then keep the dangling pointer.
  if (this != &other) {
    if (m_encoder) opus_encoder_destroy(m_encoder);
    m_encoder = std::exchange(other.m_encoder, nullptr);
  }
  return *this;
}

int OpusEncoderHandle::setBitrate(int32_t bitsPerSecond) {
  return m_encoder ? opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(bitsPerSecond))
                   : OPUS_INVALID_STATE;
}

int OpusEncoderHandle::setBandwidth(int32_t bandwidth) {
  return m_encoder ? opus_encoder_ctl(m_encoder, OPUS_SET_BANDWIDTH(bandwidth))
                   : OPUS_INVALID_STATE;
}

int OpusEncoderHandle::setMaxBandwidth(int32_t bandwidth) {
  return m_encoder ? opus_encoder_ctl(m_encoder, OPUS_SET_MAX_BANDWIDTH(bandwidth))
                   : OPUS_INVALID_STATE;
}

int OpusEncoderHandle::setSignal(int32_t signal) {
  return m_encoder ? opus_encoder_ctl(m_encoder, OPUS_SET_SIGNAL(signal)) : OPUS_INVALID_STATE;
}

int OpusEncoderHandle::setLsbDepth(int32_t bits) {
  return m_encoder ? opus_encoder_ctl(m_encoder, OPUS_SET_LSB_DEPTH(bits)) : OPUS_INVALID_STATE;
}

int OpusEncoderHandle::setPredictionDisabled(bool disabled) {
  return m_encoder ? opus_encoder_ctl(m_encoder, OPUS_SET_PREDICTION_DISABLED(disabled ? 1 : 0))
                   : OPUS_INVALID_STATE;
}

namespace {

// Passes the bare request number with a pointer for the result. A refused request also gives 0, so
// 0 from predictionDisabled can mean either "enabled" or "no answer".
template <typename Request>
int32_t query(OpusEncoder* encoder, Request request) {
  opus_int32 value = 0;
  if (encoder == nullptr || opus_encoder_ctl(encoder, request, &value) != OPUS_OK) return 0;
  return value;
}

}  // namespace

int32_t OpusEncoderHandle::maxBandwidth() const {
  return query(m_encoder, OPUS_GET_MAX_BANDWIDTH_REQUEST);
}

int32_t OpusEncoderHandle::signal() const {
  return query(m_encoder, OPUS_GET_SIGNAL_REQUEST);
}

int32_t OpusEncoderHandle::lsbDepth() const {
  return query(m_encoder, OPUS_GET_LSB_DEPTH_REQUEST);
}

int32_t OpusEncoderHandle::predictionDisabled() const {
  return query(m_encoder, OPUS_GET_PREDICTION_DISABLED_REQUEST);
}

int32_t OpusEncoderHandle::encode(const int16_t* pcm, int32_t frameSamples, uint8_t* out,
                                  int32_t capacity) {
  if (m_encoder == nullptr) return OPUS_INVALID_STATE;
  return opus_encode(m_encoder, pcm, frameSamples, out, capacity);
}

// ---- OpusDecoderHandle --------------------------------------------------------

OpusDecoderHandle::OpusDecoderHandle(int32_t rate, int32_t channels, int32_t& error) {
  int result = OPUS_OK;
  m_decoder = opus_decoder_create(rate, channels, &result);
  error = m_decoder ? OPUS_OK : (result != OPUS_OK ? result : OPUS_ALLOC_FAIL);
}

OpusDecoderHandle::~OpusDecoderHandle() {
  if (m_decoder) opus_decoder_destroy(m_decoder);
}

OpusDecoderHandle::OpusDecoderHandle(OpusDecoderHandle&& other) noexcept
    : m_decoder(std::exchange(other.m_decoder, nullptr)) {}

OpusDecoderHandle& OpusDecoderHandle::operator=(OpusDecoderHandle&& other) noexcept {
  if (this != &other) {
    if (m_decoder) opus_decoder_destroy(m_decoder);
    m_decoder = std::exchange(other.m_decoder, nullptr);
  }
  return *this;
}

int32_t OpusDecoderHandle::decode(const uint8_t* data, int32_t length, int16_t* pcm,
                                  int32_t maxSamples, bool forwardErrorCorrection) {
  if (m_decoder == nullptr) return OPUS_INVALID_STATE;
  // A length of 0 or below becomes a null packet of length 0, which Opus treats as a loss;
  // maxSamples then sets how much audio it conceals.
  return opus_decode(m_decoder, length > 0 ? data : nullptr, length > 0 ? length : 0, pcm,
                     maxSamples, forwardErrorCorrection ? 1 : 0);
}

// ---- VoiceCodec -----------------------------------------------------------------

VoiceCodec::VoiceCodec() {
  int32_t status = OPUS_OK;
  encoder = OpusEncoderHandle(kSampleRate, kChannels, OPUS_APPLICATION_VOIP, status);
  if (!encoder) error = OPUS_ALLOC_FAIL;
  // Passes the members' own defaults, so a new encoder starts with an automatic bit rate and a
  // maximum bandwidth of 1104.
  setBitrate(bitrate, maxBandwidth);
  decoder = OpusDecoderHandle(kSampleRate, kChannels, status);
}

void VoiceCodec::setBitrate(int32_t newBitrate, int32_t newMaxBandwidth) {
  // For example 0 gives automatic, 200 is raised to 500 and 600000 is lowered to 500000.
  bitrate = newBitrate <= 0 ? kAuto : std::clamp(newBitrate, kMinBitrate, kMaxBitrate);
  maxBandwidth = newMaxBandwidth >= kMinBandwidth && newMaxBandwidth <= kMaxBandwidth
                     ? newMaxBandwidth
                     : kAuto;
  // The settings are already stored here, so they can be read back even without an encoder.
  if (!encoder) return;
  encoder.setBitrate(bitrate);
  // The bandwidth itself stays automatic so that the maximum below acts as a ceiling, not a fixed
  // choice.
  encoder.setBandwidth(OPUS_AUTO);
  // Opus takes no "automatic" maximum: an unset one keeps the encoder's.
  if (maxBandwidth != kAuto) encoder.setMaxBandwidth(maxBandwidth);
  encoder.setLsbDepth(kLsbDepth);
  encoder.setPredictionDisabled(true);
}

void VoiceCodec::configure(bool freehand) {
  // Going through setBitrate also returns the bit rate to automatic, so a rate chosen earlier is
  // lost on each call.
  setBitrate(kAuto, freehand ? kFreehandBandwidth : kHeadsetBandwidth);
  if (!encoder) return;
  headset = !freehand;
  encoder.setSignal(freehand ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC);
  encoder.setLsbDepth(kLsbDepth);
}
