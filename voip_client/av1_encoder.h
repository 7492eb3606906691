// Av1Encoder: one libaom AV1 encoder in the real-time profile with its
// configuration and input picture, for the screen-share sender.
//
// Units: sizes in pixels, rates in kbit/s, the frame rate as the time base's
// denominator (frames per second), quantizers 0..63.
//
// Threads: one thread uses an encoder (the capture thread); libaom runs its
// own worker threads inside encode.
#pragma once

#include <aom/aom_encoder.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "voip_client/share_presets.h"

class Av1Encoder {
 public:
  // open's results besides 0.
  static constexpr int32_t kNoInterface = -11;
  static constexpr int32_t kNoDefaultConfig = -14;
  static constexpr int32_t kInitFailed = -15;

  // Speed asked for; libaom 3.6 takes at most 10 in real-time mode, so the
  // encoder falls back to 10 (and says once which one took).
  static constexpr int kWantedSpeed = 11;
  static constexpr int kFallbackSpeed = 10;

  Av1Encoder() = default;
  ~Av1Encoder() { close(); }
  Av1Encoder(Av1Encoder&& other) noexcept { *this = std::move(other); }
  Av1Encoder& operator=(Av1Encoder&& other) noexcept;
  Av1Encoder(const Av1Encoder&) = delete;
  Av1Encoder& operator=(const Av1Encoder&) = delete;

  // Opens an encoder for width x height pictures (even sides, at least 16)
  // with the preset's start rates: frame rate fps, minimum quantizer
  // minQuantizer, target highBitrate. 0, kNoInterface, kNoDefaultConfig or
  // kInitFailed (the encoder then stays closed).
  int32_t open(int32_t width, int32_t height, const SharePreset& preset, int32_t threads);

  // A frame packet: the encoded bytes, valid only during the call.
  using PacketFn = std::function<void(const uint8_t* data, size_t size, bool keyframe)>;

  // Flushes the encoder (the last packets go to onPacket when given) and
  // releases it. Harmless when closed.
  void close(const PacketFn& onPacket = nullptr);
  bool isOpen() const { return codec_ != nullptr; }

  int32_t width() const { return static_cast<int32_t>(config_.g_w); }
  int32_t height() const { return static_cast<int32_t>(config_.g_h); }

  EncoderRates rates() const;
  // Applies the rates that differ from the current ones; false when the
  // encoder refuses the configuration.
  bool setRates(const EncoderRates& rates);
  // A new picture size (even sides) for the next frames.
  bool resize(int32_t width, int32_t height);

  // Converts one B, G, R, A bitmap into the encoder's picture and encodes it
  // at presentation time pts. The bitmap is bitmapWidth x bitmapHeight with
  // rows of stride bytes in bytes bytes; it must cover the picture (the
  // picture's width and height fit, and the last row read lies inside bytes),
  // else nothing is read and the call fails. False also on an encoder error.
  bool encode(const uint8_t* bgra, int32_t stride, int32_t bitmapWidth, int32_t bitmapHeight,
              size_t bytes, int64_t pts, bool forceKeyframe);

  // Every frame packet of the last encode, in order.
  void takePackets(const PacketFn& fn);

  // The encoder's reconstruction of the last frame as width() x height()
  // 32-bit pixels into out (rows of width() x 4 bytes; at least that many
  // bytes in outBytes): R, G, B, A in memory when rgba, else B, G, R, A.
  // False when there is none.
  bool preview(uint8_t* out, size_t outBytes, bool rgba);

  // The speed the encoder runs at (10 or 11), 0 while closed.
  int speed() const { return speed_; }

  // Worker threads for a machine with n hardware threads: all of them on
  // small machines, three left for the rest of the program on middle ones,
  // 13 at most.
  static int32_t threadsFor(unsigned hardwareThreads);

 private:
  struct CodecDeleter {
    void operator()(aom_codec_ctx_t* codec) const;
  };
  bool ensureImage();
  void freeImage();

  std::unique_ptr<aom_codec_ctx_t, CodecDeleter> codec_;
  aom_codec_enc_cfg_t config_{};
  aom_image_t* image_ = nullptr;  // AOM_IMG_FMT_I420, alignment 1, at the configured size
  int speed_ = 0;
};
