// The dav1d AV1 decoder of one sharer.
#include "voip_client/av1_decoder.h"

#include <dav1d/version.h>
#include <libyuv/convert_argb.h>

#include <cerrno>
#include <cstring>
#include <utility>

// Frees what this decoder holds, then takes the context, the waiting input and the last good
// picture by swapping empty values into the source. The source ends up closed, so its destructor
// releases nothing a second time.
Av1Decoder& Av1Decoder::operator=(Av1Decoder&& other) noexcept {
  if (this != &other) {
    close();
    context_ = std::exchange(other.context_, nullptr);
    input_ = std::exchange(other.input_, Dav1dData{});
    lastGood_ = std::exchange(other.lastGood_, Dav1dPicture{});
  }
  return *this;
}

// The steps rise more slowly than the hardware thread count and stop at 11: 8 gives 2, 12 gives 4,
// 16 gives 7. A count of 0 gives 1.
int Av1Decoder::threadsFor(unsigned n) {
  if (n < 4) return 1;
  if (n < 9) return 2;
  if (n < 13) return 4;
  if (n < 16) return 5;
  if (n < 24) return 7;
  if (n < 32) return 9;
  return 11;
}

bool Av1Decoder::open(int threads) {
  close();
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = threads;
  settings.max_frame_delay = 1;  // each frame out as soon as it is decoded
  settings.apply_grain = 0;
  // This limits the area, not the sides: 8192 x 2048 has the same 16777216 pixels as 4096 x 4096
  // and is let through, so goodPicture bounds each side separately.
  settings.frame_size_limit = kFrameSizeLimit;
  settings.inloop_filters = DAV1D_INLOOPFILTER_ALL;
  // The frame-type setting came with dav1d 1.1; 1.0 decodes every frame type.
#if DAV1D_API_VERSION_MAJOR > 6 || (DAV1D_API_VERSION_MAJOR == 6 && DAV1D_API_VERSION_MINOR >= 7)
  settings.decode_frame_type = DAV1D_DECODEFRAMETYPE_ALL;
#endif
  if (dav1d_open(&context_, &settings) != 0) context_ = nullptr;
  return context_ != nullptr;
}

void Av1Decoder::close() {
  dropInput();
  if (context_ != nullptr) {
    dav1d_flush(context_);
    dropWaitingPictures();
  }
  releasePicture();
  if (context_ != nullptr) dav1d_close(&context_);
  context_ = nullptr;
}

Av1Decoder::Send Av1Decoder::send(const uint8_t* data, size_t size) {
  dropInput();
  if (context_ == nullptr || data == nullptr || size == 0) return Send::Failed;
  uint8_t* buffer = dav1d_data_create(&input_, size);
  if (buffer == nullptr) {
    input_ = {};
    return Send::Failed;
  }
  std::memcpy(buffer, data, size);
  return resend();
}

// dav1d advances input_ as it consumes bytes, so input_.sz is what remains. On EAGAIN the input
// stays in place; the caller fetches pictures and calls again. With nothing waiting the result is
// Failed, not Accepted.
Av1Decoder::Send Av1Decoder::resend() {
  if (context_ == nullptr || input_.sz == 0) return Send::Failed;
  const int result = dav1d_send_data(context_, &input_);
  if (result == DAV1D_ERR(EAGAIN)) return Send::Again;
  if (result < 0) {
    dropInput();
    return Send::Failed;
  }
  // A temporal unit is taken whole or in part; what is left waits.
  return input_.sz == 0 ? Send::Accepted : Send::Again;
}

void Av1Decoder::dropInput() {
  if (input_.ref != nullptr || input_.sz != 0) dav1d_data_unref(&input_);
  input_ = {};
}

bool Av1Decoder::goodPicture(const Dav1dPicture& p) {
  return p.data[0] != nullptr && p.data[1] != nullptr && p.data[2] != nullptr && p.stride[0] != 0 &&
         p.stride[1] != 0 && p.p.w >= 1 && p.p.h >= 1 && p.p.w <= kMaxSide && p.p.h <= kMaxSide &&
         p.p.bpc == 8 && p.p.layout == DAV1D_PIXEL_LAYOUT_I420;
}

Av1Decoder::Fetch Av1Decoder::fetch() {
  if (context_ == nullptr) return Fetch::Failed;
  Dav1dPicture picture{};
  const int result = dav1d_get_picture(context_, &picture);
  if (result == DAV1D_ERR(EAGAIN)) return Fetch::Again;
  if (result < 0) return Fetch::Failed;
  // The old picture is released only once a good replacement is in hand. The plain struct copy
  // hands the reference to lastGood_, so picture must not be unreferenced on this path.
  if (goodPicture(picture)) {
    releasePicture();
    lastGood_ = picture;
    return Fetch::Picture;
  }
  dav1d_picture_unref(&picture);
  // A rejected picture after an earlier good one still reports Picture, and the caller gets the
  // earlier image again.
  return hasPicture() ? Fetch::Picture : Fetch::Failed;
}

void Av1Decoder::releasePicture() {
  if (lastGood_.ref != nullptr) dav1d_picture_unref(&lastGood_);
  lastGood_ = {};
}

void Av1Decoder::dropWaitingPictures() {
  if (context_ == nullptr) return;
  Dav1dPicture picture{};
  while (dav1d_get_picture(context_, &picture) == 0) dav1d_picture_unref(&picture);
}

bool Av1Decoder::toPixels(uint8_t* out, size_t outBytes, bool rgba) const {
  if (!hasPicture() || out == nullptr) return false;
  const int w = lastGood_.p.w, h = lastGood_.p.h;
  // Output rows are packed at w x 4 bytes each: 1920 x 1080 needs 8294400 bytes.
  if (outBytes < static_cast<size_t>(w) * static_cast<size_t>(h) * 4) return false;
  // libyuv names channels from the high byte of a little-endian word, so its ABGR lies in memory
  // as R, G, B, A.
  auto convert = rgba ? libyuv::I420ToABGR : libyuv::I420ToARGB;
  const int lumaStride = static_cast<int>(lastGood_.stride[0]);
  const int chromaStride = static_cast<int>(lastGood_.stride[1]);
  convert(static_cast<const uint8_t*>(lastGood_.data[0]), lumaStride,
          static_cast<const uint8_t*>(lastGood_.data[1]), chromaStride,
          static_cast<const uint8_t*>(lastGood_.data[2]), chromaStride, out, w * 4, w, h);
  return true;
}
