// Seed inputs for the fuzz targets, one group per target name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FuzzSeed {
  std::string target;  // fuzz target name without the m_fuzz prefix
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<FuzzSeed> AllFuzzSeeds();
