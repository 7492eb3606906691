/*
 * Generates 32-bit pseudo-random numbers for the whole process. A draw takes the mutex, then the
 * shared engine, which seeds itself if nobody has seeded it yet, regenerates its word array when
 * the index reaches the end, and tempers one word into the output. Seeding itself draws from the
 * engine between fills, and the index runs on through them, so changing the order or number of
 * those draws changes the whole stream.
 */
#include "net/random.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr std::size_t kN = MersenneTwister::kStateWords;
constexpr std::size_t kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0df;
constexpr std::uint32_t kUpperMask = 0x80000000;
constexpr std::uint32_t kLowerMask = 0x7fffffff;

inline std::uint32_t Twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & kUpperMask) | (lower & kLowerMask);
  return far ^ (y >> 1) ^ ((y & 1) ? kMatrixA : 0);
}

bool ReadEntropy(std::uint32_t& out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t got = getrandom(&out, sizeof out, 0);
    if (got == static_cast<ssize_t>(sizeof out)) return true;
    // An interrupted call or a short read is tried again; another error goes straight to the
    // device below.
    if (got < 0 && errno != EINTR) break;
  }
  // Kernels without getrandom still have the device.
  if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
    const bool ok = std::fread(&out, sizeof out, 1, f) == 1;
    std::fclose(f);
    return ok;
  }
  return false;
}

}  // namespace

// ---- MersenneTwister --------------------------------------------------------

MersenneTwister::MersenneTwister(EntropySource entropy) : m_words{}, m_entropy(entropy) {}

void MersenneTwister::Fill(std::uint32_t s) {
  m_words[0] = s != 0 ? s : kZeroFillReplacement;
  for (std::size_t i = 1; i < kN; ++i) m_words[i] = 69069u * m_words[i - 1];
}

// Works in place, so the range is split to keep the far index inside the array. Word 226 reads
// word 623; word 227 reads 227 + 397 - 624 = 0, which is already new. The last word wraps to the
// new word 0.
void MersenneTwister::Regenerate() {
  std::size_t k = 0;
  for (; k < kN - kM; ++k) m_words[k] = Twist(m_words[k], m_words[k + 1], m_words[k + kM]);
  for (; k < kN - 1; ++k) m_words[k] = Twist(m_words[k], m_words[k + 1], m_words[k + kM - kN]);
  m_words[kN - 1] = Twist(m_words[kN - 1], m_words[0], m_words[kM - 1]);
}

std::uint32_t MersenneTwister::Next() {
  if (!m_seeded) {
    std::uint32_t seed = m_entropy ? m_entropy() : SystemEntropy();
    if (seed == 0) seed = kZeroFillReplacement;
    SeedWith(seed);
  }
  if (m_index >= kN) {
    Regenerate();
    m_index = 0;
  }
  std::uint32_t y = m_words[m_index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680;
  y ^= (y << 15) & 0xefc60000;
  y ^= y >> 18;
  return y;
}

void MersenneTwister::Seed(std::uint32_t x) {
  if (m_seeded) return;
  SeedWith(x);
}

// The seeded flag goes up first so that the outputs drawn while mixing do not
// seed again.
void MersenneTwister::SeedWith(std::uint32_t x) {
  m_seeded = true;
  Fill(x);
  // The index starts at 1 and Fill leaves it alone, so these draws read words 1 and 2. With at
  // most 12 and 22 skips it ends between 6 and 40, and Regenerate does not run during seeding.
  const std::uint32_t a = Next();
  const std::uint32_t b = Next();
  Fill((x ^ a) | b);
  for (std::uint32_t skip = Next() % 13; skip > 0; --skip) Next();
  Fill(Next());
  for (std::uint32_t skip = Next() % 23; skip > 0; --skip) Next();
}

std::uint32_t MersenneTwister::SystemEntropy() {
  std::uint32_t value = 0;
  for (int attempt = 0; attempt < 4 && value == 0; ++attempt) {
    if (!ReadEntropy(value)) break;
  }
  if (value == 0) {
    // No entropy source at all: this generator makes no secrets, so a
    // value that differs between runs is enough.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    value = static_cast<std::uint32_t>(now ^ (now >> 32)) ^
            (static_cast<std::uint32_t>(getpid()) << 16);
    if (value == 0) value = kZeroFillReplacement;
  }
  return value;
}

// ---- Random -----------------------------------------------------------------

MersenneTwister& Random::Engine() {
  // Built on first use, so a draw made during static initialization elsewhere still finds a
  // constructed engine.
  static MersenneTwister engine;
  return engine;
}

std::mutex& Random::Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::uint32_t Random::Next() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Engine().Next();
}

void Random::Seed(std::uint32_t value) {
  std::lock_guard<std::mutex> lock(Mutex());
  Engine().Seed(value);
}

bool Random::Seeded() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Engine().Seeded();
}
