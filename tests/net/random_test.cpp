/*
 * Checks a Mersenne Twister generator by comparing its outputs, word for word, with std::mt19937
 * used as an oracle. The oracle is loaded with chosen state words and an index, and
 * ReferenceSequence replays the seeding on it to get the expected stream for a seed. The generator
 * tests take an entropy function as a parameter, so each one fixes what self-seeding yields or
 * aborts if it is attempted. The tests of the shared generator run in child processes and report
 * through exit codes, because its first seeding lasts for the life of the process.
 */
#include "net/random.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::size_t kN = MersenneTwister::kStateWords;

// std::mt19937 shares the recurrence and tempering but seeds differently, so
// it is loaded with the words of the 1998 fill through its text form. The
// libstdc++ form is the 624 words followed by the index.
std::mt19937 OracleAt(std::uint32_t fillValue, std::size_t index) {
  std::stringstream text;
  // Word i is fillValue * 69069^i modulo 2^32, so a fill of 1 gives 1, 69069, 475559465. The
  // multiplier is odd: a nonzero fill never reaches zero, while a zero fill stays zero throughout.
  std::uint32_t w = fillValue;
  for (std::size_t i = 0; i < kN; ++i) {
    text << w << ' ';
    w *= 69069u;
  }
  text << index;
  std::mt19937 oracle;
  text >> oracle;
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
  EXPECT_FALSE(text.fail());
  return oracle;
}

std::size_t OracleIndex(const std::mt19937& oracle) {
  std::stringstream text;
  text << oracle;
  std::uint32_t word;
  // The words must be read past to reach the index, which the text form puts last.
  for (std::size_t i = 0; i < kN; ++i) text >> word;
  std::size_t index = 0;
  text >> index;
  return index;
}

// The seeding of the 1998 publication, step by step on the oracle, with the
// fill value 0 replaced as the generator does.
std::vector<std::uint32_t> ReferenceSequence(std::uint32_t x, std::size_t count) {
  auto fill = [](std::uint32_t v) { return v == 0 ? MersenneTwister::kZeroFillReplacement : v; };
  // The index carries over between fills and is not reset. It starts at 1, is 3 after a and b,
  // then lies between 5 and 17 after the first skip and next, and between 6 and 40 when output
  // begins.
  std::mt19937 g = OracleAt(fill(x), 1);
  // Separate statements fix the order of the two draws; inside one expression it would be
  // unspecified.
  const std::uint32_t a = g();
  const std::uint32_t b = g();
  g = OracleAt(fill((x ^ a) | b), OracleIndex(g));
  // The draw that picks the skip uses up a word itself, so 1 to 13 words go by here.
  for (std::uint32_t skip = g() % 13; skip > 0; --skip) g();
  // Drawn before the call below, because the order in which arguments are evaluated is unspecified
  // and OracleIndex must see the index after this draw.
  const std::uint32_t next = g();
  g = OracleAt(fill(next), OracleIndex(g));
  for (std::uint32_t skip = g() % 23; skip > 0; --skip) g();
  std::vector<std::uint32_t> out(count);
  for (auto& v : out) v = g();
  return out;
}

std::vector<std::uint32_t> Draw(MersenneTwister& e, std::size_t count) {
  std::vector<std::uint32_t> out(count);
  for (auto& v : out) v = e.Next();
  return out;
}

std::uint32_t FixedEntropy() {
  return 0x1234abcd;
}
std::uint32_t ZeroEntropy() {
  return 0;
}
// Passed where a test seeds explicitly: asking for entropy ends the program instead of quietly
// changing the sequence.
[[noreturn]] std::uint32_t NoEntropyExpected() {
  std::abort();
}

TEST(MersenneTwisterOracle, TextFormHoldsWordsAndIndex) {
  std::mt19937 g;
  std::stringstream text;
  text << g;
  std::vector<std::uint64_t> tokens;
  for (std::uint64_t t; text >> t;) tokens.push_back(t);
  // OracleAt and OracleIndex rely on this layout. If the library wrote no index there would be 624
  // tokens, and the failure here would point at the oracle, not the generator.
  ASSERT_EQ(tokens.size(), kN + 1);
  EXPECT_EQ(tokens.back(), kN);
}

// ---- Generation -------------------------------------------------------------

TEST(MersenneTwister, OutputsMatchReferenceTwisterAfterFill) {
  // 0x80000000 times an odd number is itself modulo 2^32, so that fill makes all words equal.
  for (std::uint32_t s : {1u, 4357u, 5489u, 0x80000000u, 0xffffffffu}) {
    MersenneTwister e(&NoEntropyExpected);
    // Seeding first keeps Next from calling the entropy source. The oracle then starts from the
    // index read after Fill.
    e.Seed(7);
    e.Fill(s);
    std::mt19937 oracle = OracleAt(s, e.Index());
    // Several regenerations of the 624 words.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(e.Next(), oracle()) << "seed " << s << " output " << i;
  }
}

TEST(MersenneTwister, SeedMatchesReferenceSeeding) {
  for (std::uint32_t x : {1u, 2u, 4357u, 19650218u, 0xdeadbeefu, 0xffffffffu}) {
    MersenneTwister e(&NoEntropyExpected);
    e.Seed(x);
    EXPECT_TRUE(e.Seeded());
    EXPECT_EQ(Draw(e, 2000), ReferenceSequence(x, 2000)) << "seed " << x;
  }
}

TEST(MersenneTwister, SecondSeedChangesNothing) {
  MersenneTwister once(&NoEntropyExpected), twice(&NoEntropyExpected);
  once.Seed(1000);
  twice.Seed(1000);
  twice.Seed(2000);
  EXPECT_EQ(Draw(twice, 1000), Draw(once, 1000));
}

TEST(MersenneTwister, SameSeedGivesSameSequence) {
  MersenneTwister a(&NoEntropyExpected), b(&NoEntropyExpected);
  a.Seed(31337);
  b.Seed(31337);
  EXPECT_EQ(Draw(a, 1500), Draw(b, 1500));
  MersenneTwister c(&NoEntropyExpected);
  c.Seed(31338);
  // One differing value among the ten is enough to pass.
  EXPECT_NE(Draw(c, 10), ReferenceSequence(31337, 10));
}

// Regression: a fill with 0 zeroed every word and every later output was 0.
TEST(MersenneTwister, SeedZeroDoesNotZeroTheState) {
  MersenneTwister e(&NoEntropyExpected);
  e.Seed(0);
  const auto out = Draw(e, 2000);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0u), 0);
  EXPECT_EQ(out, ReferenceSequence(0, 2000));
}

TEST(MersenneTwister, FillWithZeroActsAsTheReplacementValue) {
  MersenneTwister a(&NoEntropyExpected), b(&NoEntropyExpected);
  a.Seed(5);
  b.Seed(5);
  a.Fill(0);
  b.Fill(MersenneTwister::kZeroFillReplacement);
  EXPECT_EQ(Draw(a, 700), Draw(b, 700));
}

TEST(MersenneTwister, NextFirstSeedsFromEntropySource) {
  MersenneTwister e(&FixedEntropy);
  EXPECT_FALSE(e.Seeded());
  const auto out = Draw(e, 100);
  EXPECT_TRUE(e.Seeded());
  EXPECT_EQ(out, ReferenceSequence(FixedEntropy(), 100));
  // Seeded by that first call, so a later Seed is ignored.
  e.Seed(1);
  // Entries 100 to 199 must follow on from the draws above; a restart by Seed(1) would break the
  // match.
  const auto reference = ReferenceSequence(FixedEntropy(), 200);
  EXPECT_EQ(Draw(e, 100), std::vector<std::uint32_t>(reference.begin() + 100, reference.end()));
}

TEST(MersenneTwister, ZeroFromEntropySourceIsReplaced) {
  MersenneTwister e(&ZeroEntropy);
  // The replacement applies to the seed itself, not just to the fill. Seed(0) keeps x as 0 in the
  // second fill value, (x ^ a) | b, so it can lead to another sequence.
  EXPECT_EQ(Draw(e, 50), ReferenceSequence(MersenneTwister::kZeroFillReplacement, 50));
}

TEST(MersenneTwister, IndexNeverPassesLastWord) {
  MersenneTwister e(&NoEntropyExpected);
  e.Seed(99);
  // 1258 draws span at least two regenerations from any index in range. An index of kN means the
  // words are used up, and the next call makes new ones.
  for (int i = 0; i < 2 * static_cast<int>(kN) + 10; ++i) {
    e.Next();
    ASSERT_LE(e.Index(), kN);
    ASSERT_GE(e.Index(), 1u);
  }
}

TEST(MersenneTwister, SystemEntropyIsNonZero) {
  for (int i = 0; i < 64; ++i) EXPECT_NE(MersenneTwister::SystemEntropy(), 0u);
}

// ---- The process-wide generator ---------------------------------------------
// Each case runs in a fresh copy of this program, so it sees the generator
// unseeded whatever the other tests did. The child bodies return its exit code.

int FirstSeedWins() {
  Random::Seed(4242);
  Random::Seed(1);
  bool same = Random::Seeded();
  // The draws stop at the first mismatch, because && skips Next once same is false.
  for (std::uint32_t want : ReferenceSequence(4242, 700)) same = same && Random::Next() == want;
  return same ? 0 : 1;
}

int NextFirstSeedsItself() {
  if (Random::Seeded()) return 2;
  std::vector<std::uint32_t> got{Random::Next()};
  if (!Random::Seeded()) return 3;
  Random::Seed(4242);
  got.push_back(Random::Next());
  got.push_back(Random::Next());
  // Still the self-seeded stream, not the one of seed 4242.
  const auto seeded = ReferenceSequence(4242, 3);
  // got[0] was drawn before the Seed call, so only the two later values are compared with the
  // start of the 4242 stream.
  return std::equal(got.begin() + 1, got.end(), seeded.begin()) ? 4 : 0;
}

int ConcurrentCallers() {
  Random::Seed(777);
  constexpr int kThreads = 8;
  constexpr int kEach = 4000;
  // Sized before the threads start, so each thread appends only to its own vector and the outer
  // one never moves.
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(Random::Next());
    });
  for (auto& th : threads) th.join();
  std::vector<std::uint32_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  auto want = ReferenceSequence(777, kThreads * kEach);
  // The interleaving of threads is unpredictable, so the 32000 values are compared sorted. A draw
  // handed out twice or lost would still show.
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  return all == want ? 0 : 1;
}

class ProcessRandom : public ::testing::Test {
 protected:
  // The threadsafe style runs the program anew for the child, whereas a plain fork would inherit
  // the parent's generator state.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessRandom, FirstSeedWinsAndSecondIsIgnored) {
  EXPECT_EXIT(std::exit(FirstSeedWins()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessRandom, NextFirstSeedsItselfAndLaterSeedIsIgnored) {
  // A failing child tells which step broke: 2 for seeded at the start, 3 for unseeded after a
  // draw, 4 for a later Seed that took effect.
  EXPECT_EXIT(std::exit(NextFirstSeedsItself()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessRandom, ConcurrentCallersTakeDistinctPositions) {
  EXPECT_EXIT(std::exit(ConcurrentCallers()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
