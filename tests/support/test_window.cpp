// The test windows' pattern and the picture comparison (the X11 side is in
// test_window_x11.cpp).
#include "tests/support/test_window.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace test_support {

// Computes the picture the test windows show, measures how close a copy comes to it, and polls
// /proc until a process has taken on a given name. The amplitudes keep red and green within 18 to
// 238 and blue within 28 to 228, so the casts to uint8_t cannot overflow.
Rgba patternPixel(int x, int y, int phase) {
  Rgba p;
  p.r = static_cast<uint8_t>(128 + 110 * std::sin((x + phase * 6) / 37.0));
  p.g = static_cast<uint8_t>(128 + 110 * std::cos((y - phase * 4) / 29.0));
  p.b = static_cast<uint8_t>(128 + 100 * std::sin((x + y + phase * 3) / 53.0));
  return p;
}

bool waitForProcessName(int32_t pid, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    // The kernel cuts a program's comm to 15 characters, so a longer name would never match.
    std::getline(in, comm);
    if (comm == name) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

double psnr(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height || a.width <= 0 || a.height <= 0) return 0;
  double sum = 0;
  const size_t count = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(a.pixels[i * 4 + c]) - double(b.pixels[i * 4 + c]);
      sum += d * d;
    }
  }
  const double mse = sum / (count * 3.0);
  // Equal images would divide by zero below; an mse of 1 gives about 48.13 dB.
  if (mse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace test_support
