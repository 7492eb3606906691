// The rules of the screen-share sender that are pure arithmetic: the two
// presets and their rewrite, the room's share limits, the picture size, the
// congestion and keyframe steps of the encoder's rates, and the pacing.
//
// Sections:
//   ShareMode, SharePreset   the presets and sharePresets
//   room limits              share size cap, frame rate clamp
//   picture size             sharePictureSize
//   rate steps               congestion step, keyframe step, target bitrate
//   pacing                   the capture loop's sleep
//
// Threads: sharePresets is written by the user-interface thread only while
// no capture thread runs and read by the capture thread; everything else
// here is a pure function.
#pragma once

#include <cstdint>

// ---- ShareMode, SharePreset ---------------------------------------------------

enum ShareMode : int32_t {
  SHARE_THUMBNAIL = 0,     // longer side at most 352 pixels
  SHARE_PRESENTATION = 1,  // longer side at most shareWidthCap
};

struct SharePreset {
  int32_t fps;                  // capture loop rate; start of the encoder's frame rate
  int32_t fpsFloor1;            // first frame-rate step; nothing reads it
  int32_t fpsFloor2;            // second frame-rate step; nothing reads it
  int32_t fpsFloor3;            // congestion threshold (send-queue entries) and exclusive
                                // lower bound of the encoder's frame rate
  int32_t minQuantizer;         // start and lower bound of the minimum quantizer
  int32_t minQuantizerCeiling;  // the minimum quantizer rises only while below this
  int32_t maxQuantizer;
  int32_t lowBitrate;          // kbit/s while the voice-cast queue holds more than one entry
  int32_t highBitrate;         // kbit/s otherwise
  int32_t maxIntraBitratePct;  // AOME_SET_MAX_INTRA_BITRATE_PCT
  int32_t tuneContent;         // AV1E_SET_TUNE_CONTENT
};

inline constexpr SharePreset kThumbnailPreset{8, 6, 4, 2, 38, 60, 63, 240, 500, 200, 0};
inline constexpr SharePreset kPresentationPreset{15, 10, 7, 3, 30, 60, 63, 1020, 2020, 380, 0};

// Indexed by ShareMode. The thumbnail preset never changes; the presentation
// preset is rewritten before each capture start (rewritePresentationPreset).
extern SharePreset sharePresets[2];

// The presentation preset for frame rate fps (clamped to 4..30 first) and a
// planned picture whose longer side is longerSide.
SharePreset presentationPresetFor(int32_t fps, int32_t longerSide);
// sharePresets[SHARE_PRESENTATION] = presentationPresetFor(fps, longerSide).
// User-interface thread, while no capture thread runs.
void rewritePresentationPreset(int32_t fps, int32_t longerSide);

// ---- room limits ----------------------------------------------------------------

// QV_WORLD_VOIPCAST_DIMENSION limited to 1280..4096, then masked with 0x1FFC
// (a multiple of 4).
int32_t shareWidthCapFor(int32_t dimension);
// QV_WORLD_VOIPCAST_FPS limited to 4..30.
int32_t clampShareFps(int32_t fps);
// The longer-side limit of a mode: shareWidthCap for presentations, 352 for
// thumbnails.
int32_t shareSideLimit(ShareMode mode, int32_t shareWidthCap);
inline constexpr int32_t kThumbnailSide = 352;

// ---- picture size ---------------------------------------------------------------

struct PictureSize {
  int32_t width;
  int32_t height;
};

// A source of width x height shrunk so that its longer side is at most
// limit (aspect kept, rounded to nearest), then each side at least 16 and a
// multiple of 4. Sources smaller than the limit keep their size.
PictureSize sharePictureSize(int32_t width, int32_t height, int32_t limit);

// ---- rate steps -----------------------------------------------------------------

// The encoder's rates the capture loop adjusts between frames.
struct EncoderRates {
  int32_t minQuantizer;
  int32_t frameRate;  // time-base denominator
  int32_t targetKbps;
};

// The congestion step before each frame, with depth entries waiting on the
// voice-cast connection: while congested (outside a keyframe's due time)
// quality and frame rate drop, when the queue is short they come back.
// True when a rate changed.
bool congestionStep(EncoderRates& rates, const SharePreset& preset, bool beforeKeyframe,
                    int32_t depth);

// The keyframe step: when a keyframe is forced while anything waits in the
// queue, the minimum quantizer jumps up so the large frame fits. Then, for
// every frame, the target bitrate by queue depth.
void keyframeStep(EncoderRates& rates, const SharePreset& preset, bool keyframe, int32_t depth);

// ---- pacing ---------------------------------------------------------------------

// Milliseconds to sleep after an iteration that started at startMs, at nowMs,
// with fps frames per second: the rest of the period, 0 to 1000 / fps. In
// signed arithmetic, so a clock that moved back or an overlong iteration
// never turns into a huge sleep.
int64_t pacingDelayMs(int64_t startMs, int64_t nowMs, int32_t fps);
