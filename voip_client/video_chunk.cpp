// VideoChunk cutting, writing and reassembly.
#include "voip_client/video_chunk.h"

#include <cstring>

#include "net/byte_order.h"

// ---- sending --------------------------------------------------------------------

std::vector<std::vector<ChunkPiece>> planVideoChunks(size_t size, bool keyframe,
                                                     bool presentation) {
  uint32_t flags = size < kVideoChunkData ? VIDEO_CHUNK_SINGLE : VIDEO_CHUNK_CONTINUED;
  if (keyframe) flags |= VIDEO_CHUNK_KEYFRAME;
  if (presentation) flags |= VIDEO_CHUNK_PRESENTATION;
  // A frame of 130000 bytes gives full = 2 and pieces at 0, 64000 and 128000, the last 2000 long.
  // The loop runs to full inclusive, so even a size of 0 yields one empty piece.
  const size_t full = size / kVideoChunkData;
  std::vector<std::vector<ChunkPiece>> groups;
  for (size_t i = 0; i <= full; ++i) {
    // Opens a group at i = 0 as well, so groups.back() exists before the first push.
    if (i % 4 == 0) groups.emplace_back();
    const size_t offset = i * kVideoChunkData;
    groups.back().push_back({offset, i < full ? kVideoChunkData : size - offset, flags});
  }
  return groups;
}

size_t writeVideoChunk(uint8_t* out, uint32_t flags, int32_t senderId, int32_t channelId,
                       uint64_t timeMs, const uint8_t* data, size_t length) {
  channel_wire::encodeHeader(out, CH_KIND_VIDEO_CHUNK, static_cast<int32_t>(flags), senderId,
                             negatedChannelId(channelId), kVideoChunkTimeBytes + length);
  StoreLe64(out + kVideoChunkHeader, timeMs);
  if (length > 0) std::memcpy(out + kVideoChunkPrefix, data, length);
  return kVideoChunkPrefix + length;
}

// ---- reassembly -----------------------------------------------------------------

VideoFrameAssembler::Step VideoFrameAssembler::add(uint32_t flags, const uint8_t* data,
                                                   size_t length, std::vector<uint8_t>& frame) {
  if (length > kVideoChunkData || (length > 0 && data == nullptr)) return Step::Dropped;
  // With length capped above and partial_ never past kMaxFrame, this sum cannot wrap.
  if (partial_.size() + length > kMaxFrame) {
    clear();
    return Step::Dropped;
  }
  // The flag alone cannot end a frame, because its last chunk carries it too; the short length
  // does. The mask leaves out the keyframe and presentation bits.
  const bool continued = (flags & 0xFF) == VIDEO_CHUNK_CONTINUED && length >= kVideoChunkData;
  if (continued) {
    partial_.insert(partial_.end(), data, data + length);
    return Step::Partial;
  }
  if (partial_.empty()) {
    frame.assign(data, data + length);
  } else {
    partial_.insert(partial_.end(), data, data + length);
    // Hands the joined bytes over without a copy; clear() then frees whatever buffer the caller's
    // vector held.
    frame.swap(partial_);
    clear();
  }
  return Step::Frame;
}

void VideoFrameAssembler::flush(uint32_t flags) {
  // planVideoChunks marks every chunk of a keyframe, and onVideoPacket flushes before adding each
  // one, so clearing here would lose the chunks already joined. Flags of 0, as destroyVideoDecoder
  // passes, always clear.
  if ((flags & 0xFF) == VIDEO_CHUNK_CONTINUED || (flags & VIDEO_CHUNK_KEYFRAME) != 0) return;
  clear();
}

void VideoFrameAssembler::clear() {
  // The memory goes too: a sharer's largest frame is not kept for the life
  // of its decoder.
  std::vector<uint8_t>().swap(partial_);
}
