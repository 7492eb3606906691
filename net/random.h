// The process-wide 32-bit generator: MT19937 with the 1998 seeding (fill by
// 69069). It supplies key scrubbing, client ids and placement values; it is
// not a source of secrets (those come from OpenSSL's RAND_bytes).
//
// Thread-safe: every call of the process-wide facade holds one mutex, so the
// regeneration of the 624 words never overlaps a read of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// One generator; `Random` below wraps a single process-wide instance. Tests
// use their own engines so that they do not depend on each other's order.
// Not thread-safe on its own.
class MersenneTwister {
 public:
  static constexpr std::size_t kStateWords = 624;
  // Fill value used in place of 0, which would zero every word so that
  // every later output is 0. 4357 is the default seed of the 1998 code.
  static constexpr std::uint32_t kZeroFillReplacement = 4357;

  // Returns the seed for a generator that is used before it was seeded;
  // must return non-zero (a 0 is replaced by kZeroFillReplacement).
  using EntropySource = std::uint32_t (*)();

  // Unseeded, all words 0, index 1 (the index is deliberately not 0: the
  // first outputs after seeding are tempered words of the filled array).
  explicit MersenneTwister(EntropySource entropy = &SystemEntropy);

  // word 0 := s, word i := 69069 * word i-1 (mod 2^32); keeps the index.
  void Fill(std::uint32_t s);

  // Next tempered output; seeds from the entropy source when never seeded.
  std::uint32_t Next();

  // Seeds with x on the first call only; later calls do nothing.
  void Seed(std::uint32_t x);

  bool Seeded() const { return m_seeded; }
  std::uint32_t Index() const { return m_index; }

  // A non-zero 32-bit value from getrandom(2).
  static std::uint32_t SystemEntropy();

 private:
  void Regenerate();
  void SeedWith(std::uint32_t x);

  std::uint32_t m_words[kStateWords];
  std::uint32_t m_index = 1;
  bool m_seeded = false;
  EntropySource m_entropy;
};

// The process-wide generator. Seeded once: the first `Seed` wins, or the
// first `Next` seeds it from the operating system's entropy source.
class Random {
 public:
  static std::uint32_t Next();
  static void Seed(std::uint32_t value);
  static bool Seeded();

 private:
  static MersenneTwister& Engine();
  static std::mutex& Mutex();
};
