// VideoChunk: the pieces an encoded screen-share frame travels in, as
// channel messages of kind 32 (CH_KIND_VIDEO_CHUNK, channel_message.h), and
// their reassembly on the receiving side.
//
// Sections:
//   format        flags, sizes, negated channel id
//   sending       how a frame is cut and grouped, writing one chunk
//   reassembly    VideoFrameAssembler
//
// A chunk (all fields little-endian):
//   0  u16 total length = data length + 28     12 i32 value = -|channelId|
//   2  u8  kind 32                              16 u16 payload length = data length + 8
//   3  u8  reserved (0)                         18 u16 reserved (0)
//   4  i32 code = chunk flags                   20 u64 time in ms the frame left the encoder
//   8  i32 id = the sender's member id          28 AV1 data, 0 to 64000 bytes
//
// Threads: pure code; a VideoFrameAssembler belongs to its decoder, which
// guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voip_client/channel_message.h"

// ---- format -------------------------------------------------------------------

// Low byte of the flags: the whole frame is in this chunk...
inline constexpr uint32_t VIDEO_CHUNK_SINGLE = 65;
// ...or the frame has 64000 bytes or more, and every chunk of it (the last
// one too) carries this.
inline constexpr uint32_t VIDEO_CHUNK_CONTINUED = 66;
inline constexpr uint32_t VIDEO_CHUNK_KEYFRAME = 0x1000;
inline constexpr uint32_t VIDEO_CHUNK_PRESENTATION = 0x10000000;

inline constexpr size_t kVideoChunkHeader = 20;  // the channel message header
inline constexpr size_t kVideoChunkTimeBytes = 8;
inline constexpr size_t kVideoChunkPrefix = kVideoChunkHeader + kVideoChunkTimeBytes;
inline constexpr size_t kVideoChunkData = 64000;  // data bytes of every chunk but a frame's last
// One send buffer: a whole chunk, with room to spare (a channel message is at
// most 65000 bytes).
inline constexpr size_t kVideoSendBufferSize = 65000;

// -|channelId| as the channel's other messages send it, without the
// overflow of abs(INT_MIN) (which saturates to INT_MAX first).
inline int32_t negatedChannelId(int32_t channelId) {
  return -channel_wire::magnitude(channelId);
}

// ---- sending --------------------------------------------------------------------

struct ChunkPiece {
  size_t offset;  // into the encoded frame
  size_t length;  // 0 to kVideoChunkData
  uint32_t flags;
};

// How a frame of size bytes leaves: n = size / 64000 full chunks and one
// last chunk of the rest (possibly empty, which ends a frame whose size is a
// multiple of 64000), grouped four to a send call. Flags as in the format.
std::vector<std::vector<ChunkPiece>> planVideoChunks(size_t size, bool keyframe, bool presentation);

// Writes one chunk into out (at least kVideoChunkPrefix + length bytes) and
// returns its total length.
size_t writeVideoChunk(uint8_t* out, uint32_t flags, int32_t senderId, int32_t channelId,
                       uint64_t timeMs, const uint8_t* data, size_t length);

// ---- reassembly -----------------------------------------------------------------

// Puts the chunks of one sharer's frames together. A continued chunk of the
// full length adds to the partial frame; any other chunk ends the frame
// (joined to the partial frame when there is one).
//
// Bounds (a sender is not trusted): a chunk longer than 64000 bytes is
// refused and changes nothing; a frame that would grow past kMaxFrame drops
// the partial frame along with the chunk. A lost chunk is not detected: the
// next frame comes out wrong and the decoder recovers at the next keyframe.
class VideoFrameAssembler {
 public:
  // A real keyframe of the largest picture (4096 x 2304 at the highest
  // rate) stays far below this.
  static constexpr size_t kMaxFrame = 8u << 20;

  enum class Step {
    Partial,  // the chunk was kept, the frame goes on
    Frame,    // frame holds a whole encoded frame; the partial frame is empty again
    Dropped,  // the chunk was refused (and the partial frame dropped when it overflowed)
  };

  Step add(uint32_t flags, const uint8_t* data, size_t length, std::vector<uint8_t>& frame);

  // Drops the partial frame, unless flags say a frame is under way (low byte
  // continued) or begins with a keyframe, whose earlier chunks may be in it.
  void flush(uint32_t flags);
  void clear();
  size_t partialSize() const { return partial_.size(); }

 private:
  std::vector<uint8_t> partial_;
};
