// Av1Decoder: one dav1d AV1 decoder of one remote sharer, with its pending
// input and its pictures, and the checks a picture from the network must
// pass before it is converted.
//
// Threads: one thread uses a decoder (its sharer's decoder thread); dav1d
// runs its own worker threads.
#pragma once

#include <dav1d/dav1d.h>

#include <cstddef>
#include <cstdint>

class Av1Decoder {
 public:
  // Largest picture side accepted; a sharer sends at most 4096.
  static constexpr int kMaxSide = 8192;
  // dav1d's own limit in pixels, so it refuses a huge frame header before
  // allocating for it: the largest picture a sharer sends (4096 x 4096).
  static constexpr unsigned kFrameSizeLimit = 4096u * 4096u;

  Av1Decoder() = default;
  ~Av1Decoder() { close(); }
  Av1Decoder(Av1Decoder&& other) noexcept { *this = static_cast<Av1Decoder&&>(other); }
  Av1Decoder& operator=(Av1Decoder&& other) noexcept;
  Av1Decoder(const Av1Decoder&) = delete;
  Av1Decoder& operator=(const Av1Decoder&) = delete;

  // Opens a low-latency decoder (frame delay 1, no film grain, every in-loop
  // filter) with threads worker threads. False when dav1d cannot open one;
  // every later send then fails.
  bool open(int threads);
  // Flushes, releases every picture and the input, and closes. Harmless when
  // closed.
  void close();
  bool isOpen() const { return context_ != nullptr; }

  enum class Send {
    Accepted,  // dav1d took the whole input
    Again,     // dav1d must give out pictures first; the rest waits for resend
    Failed,    // no decoder, no memory, or dav1d refused the data (the input is gone)
  };
  // Copies one encoded frame in as the new input (a waiting one is dropped).
  Send send(const uint8_t* data, size_t size);
  // The waiting input again.
  Send resend();
  // Drops the waiting input.
  void dropInput();

  enum class Fetch {
    Picture,  // picture() is the picture to show
    Again,    // dav1d needs more data
    Failed,   // a decoding error, or a bad picture with no good one to stand in
  };
  // Takes the next picture. A good one (goodPicture) becomes the last good
  // picture; a bad one is released and the last good one stands in.
  Fetch fetch();
  // The last good picture; valid after fetch returned Picture.
  const Dav1dPicture& picture() const { return lastGood_; }
  bool hasPicture() const { return lastGood_.data[0] != nullptr; }
  // Releases the last good picture.
  void releasePicture();
  // Takes and releases every picture dav1d holds (making room for input).
  void dropWaitingPictures();

  // A picture fit to convert: all three planes and both strides set, a
  // size within 1..kMaxSide, 8 bits and 4:2:0.
  static bool goodPicture(const Dav1dPicture& picture);

  // Converts picture() into width x height 32-bit pixels (rows of width x 4
  // bytes; outBytes at least that): R, G, B, A when rgba, else B, G, R, A.
  bool toPixels(uint8_t* out, size_t outBytes, bool rgba) const;

  // dav1d worker threads for a machine with n hardware threads.
  static int threadsFor(unsigned hardwareThreads);

 private:
  Dav1dContext* context_ = nullptr;
  Dav1dData input_{};
  Dav1dPicture lastGood_{};
};
