// Writes the seed corpus of every fuzz target, made by the project's own
// encoders, so the fuzzers start from valid inputs:
//   make_fuzz_seeds DIR   ->  DIR/<target>/<seed>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  int written = 0;
  for (const FuzzSeed& seed : AllFuzzSeeds()) {
    std::filesystem::create_directories(root / seed.target);
    const auto path = root / seed.target / seed.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return 1;
    }
    std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f);
    std::fclose(f);
    ++written;
  }
  std::printf("make_fuzz_seeds: %d seeds\n", written);
  return 0;
}
