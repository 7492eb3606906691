// VideoChunk cutting, writing and reassembly.
#include "voip_client/video_chunk.h"

#include <cstring>

namespace {

void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- sending --------------------------------------------------------------------

std::vector<std::vector<ChunkPiece>> planVideoChunks(size_t size, bool keyframe,
                                                     bool presentation) {
  uint32_t flags = size < kVideoChunkData ? VIDEO_CHUNK_SINGLE : VIDEO_CHUNK_CONTINUED;
  if (keyframe) flags |= VIDEO_CHUNK_KEYFRAME;
  if (presentation) flags |= VIDEO_CHUNK_PRESENTATION;
  const size_t full = size / kVideoChunkData;
  std::vector<std::vector<ChunkPiece>> groups;
  for (size_t i = 0; i <= full; ++i) {
    if (i % 4 == 0) groups.emplace_back();
    const size_t offset = i * kVideoChunkData;
    groups.back().push_back({offset, i < full ? kVideoChunkData : size - offset, flags});
  }
  return groups;
}

size_t writeVideoChunk(uint8_t* out, uint32_t flags, int32_t senderId, int32_t channelId,
                       uint64_t timeMs, const uint8_t* data, size_t length) {
  const size_t total = kVideoChunkPrefix + length;
  putU16(out, static_cast<uint16_t>(total));
  out[2] = kVideoChunkKind;
  out[3] = 0;
  putU32(out + 4, flags);
  putU32(out + 8, static_cast<uint32_t>(senderId));
  putU32(out + 12, static_cast<uint32_t>(negatedChannelId(channelId)));
  putU16(out + 16, static_cast<uint16_t>(length + kVideoChunkTimeBytes));
  putU16(out + 18, 0);
  putU64(out + 20, timeMs);
  if (length > 0) std::memcpy(out + kVideoChunkPrefix, data, length);
  return total;
}

// ---- reassembly -----------------------------------------------------------------

VideoFrameAssembler::Step VideoFrameAssembler::add(uint32_t flags, const uint8_t* data,
                                                   size_t length, std::vector<uint8_t>& frame) {
  if (length > kVideoChunkData || (length > 0 && data == nullptr)) return Step::Dropped;
  if (partial_.size() + length > kMaxFrame) {
    clear();
    return Step::Dropped;
  }
  const bool continued = (flags & 0xFF) == VIDEO_CHUNK_CONTINUED && length >= kVideoChunkData;
  if (continued) {
    partial_.insert(partial_.end(), data, data + length);
    return Step::Partial;
  }
  if (partial_.empty()) {
    frame.assign(data, data + length);
  } else {
    partial_.insert(partial_.end(), data, data + length);
    frame.swap(partial_);
    clear();
  }
  return Step::Frame;
}

void VideoFrameAssembler::flush(uint32_t flags) {
  if ((flags & 0xFF) == VIDEO_CHUNK_CONTINUED || (flags & VIDEO_CHUNK_KEYFRAME) != 0) return;
  clear();
}

void VideoFrameAssembler::clear() {
  // The memory goes too: a sharer's largest frame is not kept for the life
  // of its decoder.
  std::vector<uint8_t>().swap(partial_);
}
