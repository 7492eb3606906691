// The input form of the video_chunks fuzz target: a run of received chunks,
// each as flags (4 bytes, big-endian), a data length (2 bytes, big-endian; up
// to 65535, beyond what a chunk may carry) and that many data bytes (fewer
// when the input ends first). The seed maker writes the same form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/support/fuzz_input.h"

struct ScriptedChunk {
  uint32_t flags = 0;
  std::span<const uint8_t> data;
};

// The next chunk of in; false at the end of the input.
inline bool NextScriptedChunk(FuzzInput& in, ScriptedChunk& out) {
  if (in.remaining() < 6) return false;
  const uint32_t high = in.U16();
  out.flags = (high << 16) | in.U16();
  out.data = in.Take(in.U16());
  return true;
}

inline void AppendScriptedChunk(std::vector<uint8_t>& out, uint32_t flags, const uint8_t* data,
                                size_t length) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(flags >> shift));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), data, data + length);
}
