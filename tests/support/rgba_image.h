// Pictures for tests: screenshots checked by pixel probes and kept as PNG
// artefacts, and the reader of the X window dumps they come from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A per pixel, rows top to bottom

  Rgba at(int x, int y) const;
  // True when some pixel of the w x h box at (x, y) lies within tolerance
  // (per channel) of colour.
  bool boxHas(int x, int y, int w, int h, Rgba colour, int tolerance) const;
  // Share (0 to 1) of the box's pixels within tolerance of colour.
  double boxShare(int x, int y, int w, int h, Rgba colour, int tolerance) const;
};

// Writes 8-bit RGBA PNG. False on failure.
bool writePng(const RgbaImage& image, const std::string& path);

// Reads an X window dump (xwd's format, TrueColor at 24 or 32 bits per
// pixel). False and error on anything else.
bool readXwd(const std::vector<uint8_t>& bytes, RgbaImage& image, std::string& error);

// Where tests keep screenshots: $QV_ARTEFACT_DIR, else build/artefacts under
// the working directory; created on demand.
std::string artefactPath(const std::string& fileName);

}  // namespace test_support
