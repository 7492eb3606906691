// The libaom AV1 encoder of the screen share.
#include "voip_client/av1_encoder.h"

#include <aom/aomcx.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <atomic>
#include <cstdio>
#include <utility>

namespace {

// The atomic exchange returns the old value, so only the first caller in the process sees false
// and prints. Encoders opened later stay silent, even if they settle on another speed.
void reportSpeedOnce(int speed) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  if (speed == Av1Encoder::kWantedSpeed) {
    std::fprintf(stderr, "AV1 encoder: speed %d\n", speed);
  } else {
    std::fprintf(stderr, "AV1 encoder: speed %d refused, using %d\n", Av1Encoder::kWantedSpeed,
                 speed);
  }
}

}  // namespace

// Two steps, since aom_codec_destroy frees what libaom keeps behind the context but not the
// context struct itself, which open allocates with new.
void Av1Encoder::CodecDeleter::operator()(aom_codec_ctx_t* codec) const {
  aom_codec_destroy(codec);
  delete codec;
}

// Closes this encoder first, which flushes it and discards its last packets. The source is left
// with no codec, no image and a zero configuration, so it reads as closed with size 0 x 0.
Av1Encoder& Av1Encoder::operator=(Av1Encoder&& other) noexcept {
  if (this != &other) {
    close();
    codec_ = std::move(other.codec_);
    config_ = other.config_;
    image_ = std::exchange(other.image_, nullptr);
    speed_ = std::exchange(other.speed_, 0);
    other.config_ = {};
  }
  return *this;
}

// Up to 8 hardware threads map to themselves, with 0 raised to 1. From 9 on three are held back,
// so the result dips before it climbs: 8 gives 8, 9 gives 6, 15 gives 12, 16 gives 13.
int32_t Av1Encoder::threadsFor(unsigned n) {
  if (n < 9) return static_cast<int32_t>(std::max(n, 1u));
  if (n < 16) return static_cast<int32_t>(n - 3);
  return 13;
}

int32_t Av1Encoder::open(int32_t width, int32_t height, const SharePreset& preset,
                         int32_t threads) {
  close();
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  if (iface == nullptr) return kNoInterface;
  config_ = {};
  if (aom_codec_enc_config_default(iface, &config_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) {
    config_ = {};
    return kNoDefaultConfig;
  }
  config_.g_w = static_cast<unsigned>(width);
  config_.g_h = static_cast<unsigned>(height);
  // One tick of the time base is one frame: at 30 fps a tick is 1/30 s, and a pts of 30 stands for
  // one second. encode passes a duration of 1 to match, and rates() reads the frame rate back from
  // the denominator.
  config_.g_timebase = {1, preset.fps};
  config_.rc_target_bitrate = static_cast<unsigned>(preset.highBitrate);
  config_.rc_min_quantizer = static_cast<unsigned>(preset.minQuantizer);
  config_.rc_max_quantizer = static_cast<unsigned>(preset.maxQuantizer);
  config_.g_error_resilient = 0;
  config_.g_lag_in_frames = 0;        // no look-ahead: every frame leaves at once
  config_.kf_mode = AOM_KF_DISABLED;  // keyframes only when forced
  config_.g_bit_depth = AOM_BITS_8;
  config_.large_scale_tile = 0;
  config_.save_as_annexb = 0;
  config_.g_threads = static_cast<unsigned>(threads);

  // The context stays in a local until setup is done. codec_ is null on every failure path, so
  // isOpen() is false whenever open returns an error.
  auto codec = std::unique_ptr<aom_codec_ctx_t, CodecDeleter>(new aom_codec_ctx_t{});
  if (aom_codec_enc_init_ver(codec.get(), iface, &config_, 0, AOM_ENCODER_ABI_VERSION) !=
      AOM_CODEC_OK) {
    // release() bypasses CodecDeleter, which would call aom_codec_destroy on a context that never
    // initialized.
    delete codec.release();  // nothing to destroy
    config_ = {};
    return kInitFailed;
  }
  speed_ = kWantedSpeed;
  if (aom_codec_control(codec.get(), AOME_SET_CPUUSED, kWantedSpeed) != AOM_CODEC_OK) {
    speed_ = kFallbackSpeed;
    aom_codec_control(codec.get(), AOME_SET_CPUUSED, kFallbackSpeed);
  }
  reportSpeedOnce(speed_);
  aom_codec_control(codec.get(), AV1E_SET_TUNE_CONTENT, preset.tuneContent);
  aom_codec_control(codec.get(), AV1E_SET_TILE_ROWS, 2);  // log2: four tile rows
  aom_codec_control(codec.get(), AV1E_SET_ROW_MT, 1u);
  aom_codec_control(codec.get(), AV1E_SET_FRAME_PARALLEL_DECODING, 1u);
  // The cap is a percentage of the average frame budget. At 3000 kbit/s and 30 fps that budget is
  // 100 kbit, so a value of 300 would allow a keyframe 300 kbit.
  aom_codec_control(codec.get(), AOME_SET_MAX_INTRA_BITRATE_PCT,
                    static_cast<unsigned>(preset.maxIntraBitratePct));
  aom_codec_enc_config_set(codec.get(), &config_);
  codec_ = std::move(codec);
  return 0;
}

void Av1Encoder::close(const PacketFn& onPacket) {
  if (codec_) {
    // The frames still inside come out; the caller decides whether they go
    // anywhere.
    if (aom_codec_encode(codec_.get(), nullptr, -1, 1, 0) == AOM_CODEC_OK) {
      // takePackets calls its function without testing it, and calling an empty std::function
      // throws, so a missing callback is replaced by one that does nothing. This must run before
      // codec_ is reset, because the packets belong to the codec.
      takePackets(onPacket ? onPacket : [](const uint8_t*, size_t, bool) {});
    }
  }
  freeImage();
  codec_.reset();
  config_ = {};
  speed_ = 0;
}

EncoderRates Av1Encoder::rates() const {
  return {static_cast<int32_t>(config_.rc_min_quantizer), config_.g_timebase.den,
          static_cast<int32_t>(config_.rc_target_bitrate)};
}

bool Av1Encoder::setRates(const EncoderRates& rates) {
  if (!codec_) return false;
  const EncoderRates now = this->rates();
  if (now.minQuantizer == rates.minQuantizer && now.frameRate == rates.frameRate &&
      now.targetKbps == rates.targetKbps) {
    return true;
  }
  config_.rc_min_quantizer = static_cast<unsigned>(rates.minQuantizer);
  // The frame rate is a denominator here, so 0 is raised to 1 to keep the time base valid. The
  // bitrate is held to at least 1 kbit/s in the same way.
  config_.g_timebase.den = std::max(rates.frameRate, 1);
  config_.rc_target_bitrate = static_cast<unsigned>(std::max(rates.targetKbps, 1));
  return aom_codec_enc_config_set(codec_.get(), &config_) == AOM_CODEC_OK;
}

// Only the configuration changes here. The input picture keeps its old size until the next encode,
// where ensureImage sees the mismatch and allocates a new one.
bool Av1Encoder::resize(int32_t width, int32_t height) {
  if (!codec_) return false;
  if (config_.g_w == static_cast<unsigned>(width) && config_.g_h == static_cast<unsigned>(height))
    return true;
  config_.g_w = static_cast<unsigned>(width);
  config_.g_h = static_cast<unsigned>(height);
  return aom_codec_enc_config_set(codec_.get(), &config_) == AOM_CODEC_OK;
}

bool Av1Encoder::ensureImage() {
  if (image_ != nullptr && image_->d_w == config_.g_w && image_->d_h == config_.g_h &&
      image_->planes[0] != nullptr) {
    return true;
  }
  freeImage();
  image_ = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, config_.g_w, config_.g_h, 1);
  return image_ != nullptr;
}

void Av1Encoder::freeImage() {
  if (image_ != nullptr) aom_img_free(image_);
  image_ = nullptr;
}

bool Av1Encoder::encode(const uint8_t* bgra, int32_t stride, int32_t bitmapWidth,
                        int32_t bitmapHeight, size_t bytes, int64_t pts, bool forceKeyframe) {
  if (!codec_ || bgra == nullptr) return false;
  const int32_t w = width(), h = height();
  // The conversion reads h rows of w pixels, each stride bytes apart: the
  // bitmap must hold all of them.
  if (w < 2 || h < 2 || w > bitmapWidth || h > bitmapHeight || stride < w * 4) return false;
  // The last row counts only its w x 4 visible bytes, since its padding is never read. For 1920 x
  // 1080 with a stride of 8192 that is 1079 x 8192 + 7680 = 8846848 bytes, 512 fewer than 1080
  // full rows. The size_t casts keep the product out of 32-bit arithmetic.
  const size_t lastByte =
      static_cast<size_t>(h - 1) * static_cast<size_t>(stride) + static_cast<size_t>(w) * 4;
  if (lastByte > bytes) return false;
  if (!ensureImage()) return false;
  libyuv::ARGBToI420(bgra, stride, image_->planes[0], image_->stride[0], image_->planes[1],
                     image_->stride[1], image_->planes[2], image_->stride[2], w, h);
  // Automatic keyframes are turned off in open, so a receiver that needs a fresh starting point in
  // mid-stream depends on this flag.
  const aom_enc_frame_flags_t flags = forceKeyframe ? AOM_EFLAG_FORCE_KF : 0;
  return aom_codec_encode(codec_.get(), image_, pts, 1, flags) == AOM_CODEC_OK;
}

// A null iterator starts at the first packet of the last encode call. The data pointers refer to
// libaom's own memory, so fn must copy whatever it wants to keep. Packets of other kinds, such as
// statistics, are skipped.
void Av1Encoder::takePackets(const PacketFn& fn) {
  if (!codec_) return;
  aom_codec_iter_t iter = nullptr;
  while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(codec_.get(), &iter)) {
    if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    fn(static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz,
       (packet->data.frame.flags & AOM_FRAME_IS_KEY) != 0);
  }
}

bool Av1Encoder::preview(uint8_t* out, size_t outBytes, bool rgba) {
  if (!codec_ || out == nullptr) return false;
  const aom_image_t* picture = aom_codec_get_preview_frame(codec_.get());
  if (picture == nullptr || picture->fmt != AOM_IMG_FMT_I420 || picture->bit_depth != 8)
    return false;
  const int32_t w = width(), h = height();
  // After a resize, width() and height() already hold the new size while the last frame may still
  // have the old one. Going from 1280 x 720 to 1920 x 1080, the smaller picture is refused here
  // instead of being read past its planes.
  if (picture->d_w < static_cast<unsigned>(w) || picture->d_h < static_cast<unsigned>(h))
    return false;
  if (outBytes < static_cast<size_t>(w) * static_cast<size_t>(h) * 4) return false;
  auto convert = rgba ? libyuv::I420ToABGR : libyuv::I420ToARGB;
  convert(picture->planes[0], picture->stride[0], picture->planes[1], picture->stride[1],
          picture->planes[2], picture->stride[2], out, w * 4, w, h);
  return true;
}
