/*
 * Wraps SpeexDSP's echo canceller and preprocessor so that after a failed or default construction
 * the setters and processing calls do nothing. The constructors create the state first and record
 * the frame size once that has succeeded. Integer controls pass through two shared helpers, while
 * the gain level travels as a float. To suppress residual echo the preprocessor is handed the
 * canceller's raw state, so the canceller has to be built first.
 */
#include "voip_client/speex_dsp.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

// ---- SpeexEcho --------------------------------------------------------------

void SpeexEcho::Deleter::operator()(SpeexEchoState_* state) const {
  speex_echo_state_destroy(state);
}

SpeexEcho::SpeexEcho(int frameSamples, int filterSamples, int sampleRate) {
  // Bad sizes leave m_state null and m_frame 0; the null state is what valid() and the other
  // methods test.
  if (frameSamples < 1 || filterSamples < 1 || sampleRate < 1) return;
  m_state.reset(speex_echo_state_init(frameSamples, filterSamples));
  if (m_state == nullptr) return;
  speex_echo_ctl(m_state.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &sampleRate);
  m_frame = frameSamples;
  m_scratch.resize(static_cast<size_t>(frameSamples));
}

void SpeexEcho::cancel(const int16_t* near, const int16_t* far, int16_t* out) {
  // Without a state out is not written, so near passes through unchanged when both are the same
  // buffer.
  if (m_state == nullptr) return;
  // The copy keeps the library from reading near samples it has already overwritten. Only equal
  // pointers are recognised, so the two buffers must be the same or separate.
  if (near == out) {
    std::copy(near, near + m_frame, m_scratch.begin());
    near = m_scratch.data();
  }
  speex_echo_cancellation(m_state.get(), near, far, out);
}

void SpeexEcho::reset() {
  if (m_state != nullptr) speex_echo_state_reset(m_state.get());
}

// ---- SpeexPreprocessor ------------------------------------------------------

void SpeexPreprocessor::Deleter::operator()(SpeexPreprocessState_* state) const {
  speex_preprocess_state_destroy(state);
}

SpeexPreprocessor::SpeexPreprocessor(int frameSamples, int sampleRate) {
  if (frameSamples < 1 || sampleRate < 1) return;
  m_state.reset(speex_preprocess_state_init(frameSamples, sampleRate));
  if (m_state != nullptr) m_frame = frameSamples;
}

namespace {

void setInt(SpeexPreprocessState_* state, int request, int value) {
  if (state == nullptr) return;
  // The library reads an spx_int32_t through an untyped pointer, so the value goes into a local of
  // exactly that type.
  spx_int32_t v = value;
  speex_preprocess_ctl(state, request, &v);
}

int getInt(SpeexPreprocessState_* state, int request) {
  // The zero is also the answer without a state, so agc() and denoise() then report false.
  spx_int32_t v = 0;
  if (state != nullptr) speex_preprocess_ctl(state, request, &v);
  return v;
}

}  // namespace

void SpeexPreprocessor::setDenoise(bool on) {
  setInt(m_state.get(), SPEEX_PREPROCESS_SET_DENOISE, on);
}
void SpeexPreprocessor::setNoiseSuppressDb(int db) {
  setInt(m_state.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, db);
}
void SpeexPreprocessor::setEchoSuppressDb(int db) {
  setInt(m_state.get(), SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, db);
}
void SpeexPreprocessor::setEchoSuppressActiveDb(int db) {
  setInt(m_state.get(), SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, db);
}
void SpeexPreprocessor::setAgc(bool on) {
  setInt(m_state.get(), SPEEX_PREPROCESS_SET_AGC, on);
}
void SpeexPreprocessor::setAgcMaxGainDb(int db) {
  setInt(m_state.get(), SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, db);
}

void SpeexPreprocessor::setAgcLevel(float level) {
  if (m_state != nullptr)
    speex_preprocess_ctl(m_state.get(), SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
}

void SpeexPreprocessor::setEchoState(SpeexEcho* echo) {
  if (m_state == nullptr) return;
  SpeexEchoState_* raw = echo != nullptr ? echo->raw() : nullptr;
  // This request takes the echo state pointer itself, not the address of a variable holding it.
  speex_preprocess_ctl(m_state.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, raw);
}

bool SpeexPreprocessor::agc() const {
  return getInt(m_state.get(), SPEEX_PREPROCESS_GET_AGC) != 0;
}
bool SpeexPreprocessor::denoise() const {
  return getInt(m_state.get(), SPEEX_PREPROCESS_GET_DENOISE) != 0;
}
int SpeexPreprocessor::agcMaxGainDb() const {
  return getInt(m_state.get(), SPEEX_PREPROCESS_GET_AGC_MAX_GAIN);
}
int SpeexPreprocessor::noiseSuppressDb() const {
  return getInt(m_state.get(), SPEEX_PREPROCESS_GET_NOISE_SUPPRESS);
}

float SpeexPreprocessor::agcLevel() const {
  float level = 0;
  if (m_state != nullptr) {
    speex_preprocess_ctl(m_state.get(), SPEEX_PREPROCESS_GET_AGC_LEVEL, &level);
  }
  return level;
}

void SpeexPreprocessor::run(int16_t* frame) {
  if (m_state != nullptr) speex_preprocess_run(m_state.get(), frame);
}
