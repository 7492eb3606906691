// The AV1 encoder and decoder wrappers: a round trip that keeps the picture,
// the speed fallback, the bitmap checks before conversion, the checks a
// decoded picture must pass, and garbage input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/support/test_window.h"
#include "voip_client/av1_decoder.h"
#include "voip_client/av1_encoder.h"

namespace {

// A B, G, R, A bitmap of the test pattern.
std::vector<uint8_t> bgraPattern(int width, int height, int phase) {
  // Rows are packed without padding, so the stride is width * 4. At width 320, pixel (1, 2) starts
  // at (2 * 320 + 1) * 4 = 2564.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const test_support::Rgba p = test_support::patternPixel(x, y, phase);
      uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 4];
      o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = 255;
    }
  }
  return out;
}

test_support::RgbaImage rgbaFromBgra(const std::vector<uint8_t>& bgra, int width, int height) {
  test_support::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels = bgra;
  // Swapping bytes 0 and 2 of each pixel turns B, G, R, A into R, G, B, A; green and alpha stay in
  // place.
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    std::swap(image.pixels[i], image.pixels[i + 2]);
  return image;
}

// One packet, copied out of the encoder's callback so that it can be decoded after later frames
// were encoded.
struct Encoded {
  std::vector<uint8_t> bytes;
  bool keyframe = false;
};

// Encodes count pictures whose pattern phase equals their index and asks for a keyframe only on
// the first. Packets are taken after each encode. A refused frame is reported but does not stop
// the loop, so callers check how many packets they got.
std::vector<Encoded> encodeFrames(Av1Encoder& encoder, int width, int height, int count) {
  std::vector<Encoded> out;
  for (int i = 0; i < count; ++i) {
    const auto bitmap = bgraPattern(width, height, i);
    EXPECT_TRUE(encoder.encode(bitmap.data(), width * 4, width, height, bitmap.size(), i, i == 0));
    encoder.takePackets([&](const uint8_t* data, size_t size, bool key) {
      out.push_back({std::vector<uint8_t>(data, data + size), key});
    });
  }
  return out;
}

TEST(Av1Codec, RoundTripKeepsThePictureAndTheSpeedFallsBackOnce) {
  Av1Encoder encoder;
  ASSERT_EQ(encoder.open(320, 192, kPresentationPreset, 2), 0);
  EXPECT_TRUE(encoder.isOpen());
  // libaom 3.6 takes at most 10 in real-time mode; a later one may take 11.
  EXPECT_TRUE(encoder.speed() == 10 || encoder.speed() == 11) << encoder.speed();
  const auto frames = encodeFrames(encoder, 320, 192, 5);
  // One packet per picture is needed below, where packet i is compared with the pattern of phase
  // i.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_TRUE(frames[0].keyframe);
  EXPECT_FALSE(frames[1].keyframe);

  // The encoder's own picture of the last frame is close to what went in.
  std::vector<uint8_t> preview(320 * 192 * 4);
  // With rgba false the preview has the byte order of the input bitmap, so both sides of the
  // comparison go through the same swap.
  ASSERT_TRUE(encoder.preview(preview.data(), preview.size(), /*rgba=*/false));
  // Phase 4 is the last of the five frames. With the usual 8-bit definition, 30 dB is a mean
  // squared error of about 65 (255 * 255 / 1000).
  EXPECT_GT(test_support::psnr(rgbaFromBgra(bgraPattern(320, 192, 4), 320, 192),
                               rgbaFromBgra(preview, 320, 192)),
            30);

  Av1Decoder decoder;
  ASSERT_TRUE(decoder.open(2));
  int pictures = 0;
  std::vector<uint8_t> pixels(320 * 192 * 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(decoder.send(frames[i].bytes.data(), frames[i].bytes.size()),
              Av1Decoder::Send::Accepted);
    while (decoder.fetch() == Av1Decoder::Fetch::Picture) {
      ++pictures;
      EXPECT_EQ(decoder.picture().p.w, 320);
      EXPECT_EQ(decoder.picture().p.h, 192);
      // Here the output is already R, G, B, A, so only the source pattern is swapped before
      // comparing.
      ASSERT_TRUE(decoder.toPixels(pixels.data(), pixels.size(), /*rgba=*/true));
      test_support::RgbaImage decoded;
      decoded.width = 320;
      decoded.height = 192;
      decoded.pixels = pixels;
      EXPECT_GT(test_support::psnr(
                    rgbaFromBgra(bgraPattern(320, 192, static_cast<int>(i)), 320, 192), decoded),
                30)
          << "frame " << i;
      // At most one picture is counted per packet, so a total of 5 means that every packet gave
      // one.
      break;
    }
  }
  EXPECT_EQ(pictures, 5);
  encoder.close();
  EXPECT_FALSE(encoder.isOpen());
  EXPECT_EQ(encoder.speed(), 0);
}

// The conversion reads picture height rows of picture width pixels, stride
// bytes apart; a bitmap that does not hold them all is refused before
// anything is read (each buffer here is exactly its size, so a read past it
// is an AddressSanitizer report).
TEST(Av1Codec, BitmapThatDoesNotCoverThePictureIsRefusedUnread) {
  Av1Encoder encoder;
  ASSERT_EQ(encoder.open(64, 32, kThumbnailPreset, 1), 0);
  // The picture is 64 x 32, so a row needs 64 * 4 = 256 bytes. Padding is not needed after the
  // last row: with stride 272, 272 * 31 + 256 bytes are enough. Each refused row breaks one
  // condition; stride 252, for example, comes with the full 8192 bytes but cannot hold a row.
  const struct {
    const char* what;
    int stride, width, height;
    size_t bytes;
    bool accepted;
  } cases[] = {
      {"exact bitmap", 256, 64, 32, 256 * 32, true},
      {"rows with padding", 272, 64, 32, 272 * 31 + 256, true},
      {"narrower than the picture", 248, 62, 32, 248 * 32, false},
      {"shorter than the picture", 256, 64, 31, 256 * 31, false},
      {"stride below a row", 252, 64, 32, 256 * 32, false},
      {"last row cut short", 256, 64, 32, 256 * 32 - 1, false},
      {"empty", 256, 64, 32, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // At least one byte is allocated, so the empty case passes a real pointer and is refused for
    // its size of 0.
    std::vector<uint8_t> bitmap(std::max<size_t>(c.bytes, 1), 128);
    EXPECT_EQ(encoder.encode(bitmap.data(), c.stride, c.width, c.height, c.bytes, 0, true),
              c.accepted);
    // Takes out what an accepted bitmap produced, so that it does not pile up for the next case.
    encoder.takePackets([](const uint8_t*, size_t, bool) {});
  }
}

TEST(Av1Codec, ClosedEncoderRefusesEverything) {
  Av1Encoder encoder;
  std::vector<uint8_t> bitmap(64 * 64 * 4);
  // The bitmap itself is valid (64 * 4 = 256 bytes per row, 64 rows), so the refusal can only come
  // from the encoder not being open.
  EXPECT_FALSE(encoder.encode(bitmap.data(), 256, 64, 64, bitmap.size(), 0, true));
  EXPECT_FALSE(encoder.setRates({30, 10, 100}));
  EXPECT_FALSE(encoder.preview(bitmap.data(), bitmap.size(), false));
  encoder.close();  // harmless
  Av1Encoder moved(std::move(encoder));
  EXPECT_FALSE(moved.isOpen());
}

TEST(Av1Codec, RatesAndResizeReachTheConfiguration) {
  Av1Encoder encoder;
  ASSERT_EQ(encoder.open(64, 32, kThumbnailPreset, 1), 0);
  EXPECT_EQ(encoder.rates().minQuantizer, kThumbnailPreset.minQuantizer);
  EXPECT_EQ(encoder.rates().frameRate, kThumbnailPreset.fps);
  EXPECT_EQ(encoder.rates().targetKbps, kThumbnailPreset.highBitrate);
  // The values are the minimum quantizer, the frame rate and the target in kbit/s, in that order.
  ASSERT_TRUE(encoder.setRates({45, 6, 240}));
  EXPECT_EQ(encoder.rates().minQuantizer, 45);
  EXPECT_EQ(encoder.rates().frameRate, 6);
  EXPECT_EQ(encoder.rates().targetKbps, 240);
  ASSERT_TRUE(encoder.resize(48, 32));
  EXPECT_EQ(encoder.width(), 48);
  const auto bitmap = bgraPattern(48, 32, 0);
  // A bitmap narrower than the picture is refused, so accepting one 48 pixels wide shows that the
  // resize also reached the encoder's size check.
  EXPECT_TRUE(encoder.encode(bitmap.data(), 48 * 4, 48, 32, bitmap.size(), 0, true));
  Av1Encoder moved = std::move(encoder);
  EXPECT_TRUE(moved.isOpen());
  // The open codec has one owner: after the move the source must report itself closed.
  EXPECT_FALSE(encoder.isOpen());
}

TEST(Av1Codec, ThreadCountsByMachineSize) {
  // The rows sit on both sides of the steps. The encoder gets every hardware thread up to 8, three
  // fewer from 9 to 16 (9 gives 6, 16 gives 13) and 13 above that. The decoder climbs in coarser
  // steps, from 1 to 11.
  const struct {
    unsigned hardware;
    int encoder, decoder;
  } cases[] = {{1, 1, 1},   {3, 3, 1},   {4, 4, 2},   {8, 8, 2},   {9, 6, 4},    {12, 9, 4},
               {13, 10, 5}, {15, 12, 5}, {16, 13, 7}, {24, 13, 9}, {32, 13, 11}, {64, 13, 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(Av1Encoder::threadsFor(c.hardware), c.encoder) << c.hardware;
    EXPECT_EQ(Av1Decoder::threadsFor(c.hardware), c.decoder) << c.hardware;
  }
}

TEST(Av1Codec, PicturesFromTheNetworkAreCheckedBeforeConversion) {
  // The 16 bytes are far fewer than a 64 x 48 picture needs, which works because the check looks
  // at pointers and geometry and must not read pixels. Being static, the array can be used by the
  // lambda without a capture.
  static uint8_t plane[16];
  auto good = [] {
    Dav1dPicture p{};
    p.data[0] = p.data[1] = p.data[2] = plane;
    p.stride[0] = 64;
    // I420 chroma is half as wide as luma, hence 32 beside 64.
    p.stride[1] = 32;
    p.p.w = 64;
    p.p.h = 48;
    p.p.bpc = 8;
    p.p.layout = DAV1D_PIXEL_LAYOUT_I420;
    return p;
  };
  const struct {
    const char* what;
    // Each row changes one field of a freshly made good picture, so a refusal can only come from
    // that field. The limit of 8192 is inclusive.
    void (*spoil)(Dav1dPicture&);
    bool good;
  } cases[] = {
      {"as decoded", [](Dav1dPicture&) {}, true},
      {"no luma", [](Dav1dPicture& p) { p.data[0] = nullptr; }, false},
      {"no second chroma plane", [](Dav1dPicture& p) { p.data[2] = nullptr; }, false},
      {"luma stride 0", [](Dav1dPicture& p) { p.stride[0] = 0; }, false},
      {"chroma stride 0", [](Dav1dPicture& p) { p.stride[1] = 0; }, false},
      {"width 0", [](Dav1dPicture& p) { p.p.w = 0; }, false},
      {"height 0", [](Dav1dPicture& p) { p.p.h = 0; }, false},
      {"8192 wide", [](Dav1dPicture& p) { p.p.w = 8192; }, true},
      {"8193 wide", [](Dav1dPicture& p) { p.p.w = 8193; }, false},
      {"8193 high", [](Dav1dPicture& p) { p.p.h = 8193; }, false},
      {"10 bits", [](Dav1dPicture& p) { p.p.bpc = 10; }, false},
      {"4:4:4", [](Dav1dPicture& p) { p.p.layout = DAV1D_PIXEL_LAYOUT_I444; }, false},
      {"4:2:2", [](Dav1dPicture& p) { p.p.layout = DAV1D_PIXEL_LAYOUT_I422; }, false},
      {"monochrome", [](Dav1dPicture& p) { p.p.layout = DAV1D_PIXEL_LAYOUT_I400; }, false},
  };
  for (const auto& c : cases) {
    Dav1dPicture p = good();
    c.spoil(p);
    EXPECT_EQ(Av1Decoder::goodPicture(p), c.good) << c.what;
  }
}

TEST(Av1Codec, GarbageInputGivesNoPictureAndLeavesTheDecoderUsable) {
  Av1Decoder decoder;
  ASSERT_TRUE(decoder.open(1));
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    // Sizes run from 1 to 4000, never 0; the empty input has its own check after the loop.
    std::vector<uint8_t> garbage(1 + random() % 4000);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    // The result is ignored because random bytes may be accepted or refused. If they should yield
    // a picture, it must still pass goodPicture.
    decoder.send(garbage.data(), garbage.size());
    while (decoder.fetch() == Av1Decoder::Fetch::Picture) {
      EXPECT_TRUE(Av1Decoder::goodPicture(decoder.picture()));
    }
    // Input still pending from this round is discarded before the next one starts.
    decoder.dropInput();
  }
  EXPECT_EQ(decoder.send(nullptr, 0), Av1Decoder::Send::Failed);
  // A real stream still decodes afterwards, from its keyframe.
  Av1Encoder encoder;
  ASSERT_EQ(encoder.open(64, 32, kThumbnailPreset, 1), 0);
  const auto frames = encodeFrames(encoder, 64, 32, 2);
  // The same object is closed and opened again, so the real stream meets a fresh decoder and
  // starts with its keyframe.
  decoder.close();
  ASSERT_TRUE(decoder.open(1));
  int pictures = 0;
  for (const Encoded& f : frames) {
    decoder.send(f.bytes.data(), f.bytes.size());
    while (decoder.fetch() == Av1Decoder::Fetch::Picture) {
      ++pictures;
      break;
    }
  }
  // One picture at most is counted per packet, so both the keyframe and the frame that depends on
  // it must have decoded.
  EXPECT_EQ(pictures, 2);
}

TEST(Av1Codec, ClosedDecoderFailsCleanly) {
  Av1Decoder decoder;
  // A valid pointer and a nonzero size leave the unopened decoder as the only reason for the
  // failure.
  const uint8_t byte = 0;
  EXPECT_EQ(decoder.send(&byte, 1), Av1Decoder::Send::Failed);
  EXPECT_EQ(decoder.fetch(), Av1Decoder::Fetch::Failed);
  std::vector<uint8_t> out(16);
  EXPECT_FALSE(decoder.toPixels(out.data(), out.size(), true));
  decoder.close();
}

}  // namespace
