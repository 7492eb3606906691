/*
 * Turns the bytes of an X window dump into a plain RGBA pixel buffer, answers colour questions
 * about that buffer, and packs it into a PNG file with zlib. readXwd checks the dump's header
 * before it fills an image; the box probes then read it through at(), and writePng builds the
 * whole file in memory before opening the target. Nothing is kept between calls, so the image
 * passed around is the only link between these steps.
 */
#include "tests/support/rgba_image.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace test_support {

Rgba RgbaImage::at(int x, int y) const {
  // A point outside the picture reads as black with alpha 0, so callers need no bounds check of
  // their own.
  if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

namespace {

// The tolerance is inclusive and alpha plays no part: with tolerance 5, channel values 100 and 105
// match, 100 and 106 do not.
bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  putBe32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because a PNG chunk's CRC covers its type and data but not
  // its length field.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  putBe32(out, static_cast<uint32_t>(crc));
}

// Counts the zero bits below a mask's lowest set bit: 0x00ff00 gives 8. A zero mask gives 0
// instead of looping forever.
int shiftOf(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

// The bounds test comes before at(), whose black for outside points would otherwise match a dark
// colour.
bool RgbaImage::boxHas(int x, int y, int w, int h, Rgba colour, int tolerance) const {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      if (i >= 0 && j >= 0 && i < width && j < height && near(at(i, j), colour, tolerance))
        return true;
  return false;
}

double RgbaImage::boxShare(int x, int y, int w, int h, Rgba colour, int tolerance) const {
  long inside = 0, hits = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      // Outside pixels leave both counts alone, so a box hanging over the edge is judged by its
      // visible part. A box wholly outside gives 0.
      if (i < 0 || j < 0 || i >= width || j >= height) continue;
      ++inside;
      if (near(at(i, j), colour, tolerance)) ++hits;
    }
  return inside ? static_cast<double>(hits) / inside : 0.0;
}

bool writePng(const RgbaImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return false;
  std::vector<uint8_t> raw;
  // Each row takes one extra byte for its filter type: a 2 x 2 image needs (2 * 4 + 1) * 2 = 18
  // bytes.
  raw.reserve((static_cast<size_t>(image.width) * 4 + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t* row = &image.pixels[static_cast<size_t>(y) * image.width * 4];
    raw.insert(raw.end(), row, row + static_cast<size_t>(image.width) * 4);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  // compress2 has replaced the worst-case size with the real one, so this drops the unused tail.
  packed.resize(packedSize);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  putBe32(header, static_cast<uint32_t>(image.width));
  putBe32(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose runs first so the file is closed even after a short write; its result counts because
  // buffered bytes may only reach the disk here.
  return std::fclose(f) == 0 && ok;
}

// The image is not touched until every check has passed, so a failed read leaves the caller's
// picture as it was.
bool readXwd(const std::vector<uint8_t>& bytes, RgbaImage& image, std::string& error) {
  // The header is 25 big-endian words, then the window name, then the colour
  // map (12 bytes an entry), then the rows.
  if (bytes.size() < 100) {
    error = "xwd: short header";
    return false;
  }
  uint32_t f[25];
  for (int i = 0; i < 25; ++i) f[i] = be32(&bytes[static_cast<size_t>(i) * 4]);
  const uint32_t headerSize = f[0], format = f[2], width = f[4], height = f[5];
  const uint32_t byteOrder = f[7], bitsPerPixel = f[11], bytesPerLine = f[12];
  const uint32_t visualClass = f[13], redMask = f[14], greenMask = f[15], blueMask = f[16];
  const uint32_t colours = f[19];
  // DirectColor (5) is what xwd writes for a screen whose windows use more
  // than one visual (an OpenGL window among them): channels index the map.
  if (format != 2 || (visualClass != 4 && visualClass != 5) ||
      (bitsPerPixel != 32 && bitsPerPixel != 24)) {
    error = "xwd: not a TrueColor ZPixmap at 24 or 32 bits";
    return false;
  }
  if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
      bytesPerLine < width * (bitsPerPixel / 8)) {
    error = "xwd: bad size";
    return false;
  }
  // Summed in 64 bits so large header fields cannot wrap round. The colour map lies before start,
  // so the size check covers it too.
  const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
  if (start + uint64_t(bytesPerLine) * height > bytes.size()) {
    error = "xwd: short pixel data";
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // The fill value supplies the alpha; the loop below writes only red, green and blue.
  image.pixels.assign(size_t(width) * height * 4, 255);
  const int rs = shiftOf(redMask), gs = shiftOf(greenMask), bs = shiftOf(blueMask);
  // Per-channel maps of a DirectColor dump: entry k gives channel value k.
  uint8_t map[3][256];
  // Starts as the identity, so TrueColor values, and DirectColor values past the end of a short
  // map, pass through unchanged.
  for (int k = 0; k < 256; ++k) map[0][k] = map[1][k] = map[2][k] = static_cast<uint8_t>(k);
  if (visualClass == 5) {
    for (uint32_t k = 0; k < colours && k < 256; ++k) {
      const uint8_t* e = &bytes[headerSize + size_t(k) * 12];
      map[0][k] = e[4];  // high bytes of the 16-bit red, green, blue
      map[1][k] = e[6];
      map[2][k] = e[8];
    }
  }
  const int step = static_cast<int>(bitsPerPixel / 8);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = &bytes[start + size_t(y) * bytesPerLine];
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + size_t(x) * step;
      // Bytes 11 22 33 (hex) of a 24-bit pixel become 0x332211 when byteOrder is 0, and 0x112233
      // otherwise.
      uint32_t v = 0;
      for (int k = 0; k < step; ++k)
        v |= uint32_t(p[k]) << (byteOrder == 0 ? 8 * k : 8 * (step - 1 - k));
      uint8_t* o = &image.pixels[(size_t(y) * width + x) * 4];
      o[0] = map[0][static_cast<uint8_t>((v & redMask) >> rs)];
      o[1] = map[1][static_cast<uint8_t>((v & greenMask) >> gs)];
      o[2] = map[2][static_cast<uint8_t>((v & blueMask) >> bs)];
    }
  }
  return true;
}

std::string artefactPath(const std::string& fileName) {
  const char* dir = std::getenv("QV_ARTEFACT_DIR");
  std::filesystem::path base =
      dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path() / "artefacts";
  std::error_code ec;
  // The error_code overload reports failure without throwing; ec is not read, so a missing folder
  // shows only when a caller opens the file.
  std::filesystem::create_directories(base, ec);
  return (base / fileName).string();
}

}  // namespace test_support
