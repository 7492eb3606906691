// VideoChunk cutting, the chunk's bytes, and reassembly: the frame sizes at
// the chunk boundaries, the joins of the receiving side, and the bounds that
// keep a sender from growing a frame without limit.
#include "voip_client/video_chunk.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace {

// One row of the boundary table. The flags of every chunk in the row are compared with lowByte as
// a whole word, so the plan has to be made without the keyframe and presentation bits.
struct ChunkingCase {
  size_t size;
  std::vector<std::vector<size_t>> groups;  // chunk lengths per send call
  uint32_t lowByte;
};

TEST(VideoChunking, FrameSizesAtTheBoundaries) {
  // Below 64000 bytes one single chunk is enough, even for an empty frame. From 64000 on the
  // chunks are continued ones and the last must be shorter than 64000, so an exact multiple gets
  // an empty chunk at its end. A group holds at most four chunks: 256000 fills one with four full
  // chunks, and the empty one opens a second group.
  const ChunkingCase cases[] = {
      {0, {{0}}, VIDEO_CHUNK_SINGLE},
      {1, {{1}}, VIDEO_CHUNK_SINGLE},
      {63999, {{63999}}, VIDEO_CHUNK_SINGLE},
      {64000, {{64000, 0}}, VIDEO_CHUNK_CONTINUED},
      {64001, {{64000, 1}}, VIDEO_CHUNK_CONTINUED},
      {200000, {{64000, 64000, 64000, 8000}}, VIDEO_CHUNK_CONTINUED},
      {256000, {{64000, 64000, 64000, 64000}, {0}}, VIDEO_CHUNK_CONTINUED},
      {300000, {{64000, 64000, 64000, 64000}, {44000}}, VIDEO_CHUNK_CONTINUED},
  };
  for (const ChunkingCase& c : cases) {
    SCOPED_TRACE(c.size);
    const auto plan = planVideoChunks(c.size, false, false);
    // The sizes are asserted, not just expected, because the loops below index the plan and the
    // table side by side.
    ASSERT_EQ(plan.size(), c.groups.size());
    // The offset runs on across groups instead of restarting in each. For 300000 the only chunk of
    // the second group has to start at 256000.
    size_t offset = 0;
    for (size_t g = 0; g < plan.size(); ++g) {
      ASSERT_EQ(plan[g].size(), c.groups[g].size());
      for (size_t i = 0; i < plan[g].size(); ++i) {
        EXPECT_EQ(plan[g][i].length, c.groups[g][i]);
        EXPECT_EQ(plan[g][i].offset, offset);
        EXPECT_EQ(plan[g][i].flags, c.lowByte);
        offset += plan[g][i].length;
      }
    }
    EXPECT_EQ(offset, c.size);
  }
}

TEST(VideoChunking, KeyframeAndPresentationBitsInEveryChunk) {
  // 130000 bytes are cut into 64000, 64000 and 2000, so a first, a middle and a short last chunk
  // are all checked for the bits.
  const auto plan = planVideoChunks(130000, true, true);
  for (const auto& group : plan) {
    for (const ChunkPiece& piece : group) {
      EXPECT_EQ(piece.flags,
                VIDEO_CHUNK_CONTINUED | VIDEO_CHUNK_KEYFRAME | VIDEO_CHUNK_PRESENTATION);
    }
  }
  EXPECT_EQ(planVideoChunks(10, true, false)[0][0].flags,
            VIDEO_CHUNK_SINGLE | VIDEO_CHUNK_KEYFRAME);
}

TEST(VideoChunking, NegatedChannelIdWithoutOverflow) {
  // Positive ids change sign while zero and negative ones pass through. INT_MIN has no positive
  // counterpart in 32 bits and becomes -INT_MAX, the same value that INT_MAX is sent as.
  const struct {
    int32_t id, sent;
  } cases[] = {{1, -1}, {7, -7}, {0, 0}, {-5, -5}, {INT_MAX, -INT_MAX}, {INT_MIN, -INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(negatedChannelId(c.id), c.sent) << c.id;
}

TEST(VideoChunking, ChunkBytesAreTheChannelMessageLayout) {
  const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  std::vector<uint8_t> out(kVideoChunkPrefix + 3);
  // The channel id goes in as 9 and comes out as -9, so the writer does the negation itself and a
  // caller must pass the plain id.
  const size_t total = writeVideoChunk(out.data(), VIDEO_CHUNK_SINGLE | VIDEO_CHUNK_KEYFRAME, 4711,
                                       9, 0x0102030405060708ull, data, 3);
  EXPECT_EQ(total, 31u);
  // Fields are little endian: 4711 is 0x1267 and is stored as 67 12. The total of 31 counts the 28
  // bytes of prefix, itself included, plus 3 of data. The payload length of 11 counts only the 8
  // bytes of time and the 3 of data.
  const std::vector<uint8_t> expected = {31,   0,    32,   0,     // total length, kind, reserved
                                         0x41, 0x10, 0,    0,     // flags 0x1041
                                         0x67, 0x12, 0,    0,     // sender 4711
                                         0xF7, 0xFF, 0xFF, 0xFF,  // -9
                                         11,   0,    0,    0,     // payload length, reserved
                                         8,    7,    6,    5,    4, 3, 2, 1,  // time
                                         0xAA, 0xBB, 0xCC};
  EXPECT_EQ(out, expected);
}

// ---- reassembly ---------------------------------------------------------------

struct Chunk {
  uint32_t flags;
  size_t length;
};

// The steps run parallel to the chunks, one result for each add call, while frames has an entry
// only where the step is Frame.
struct ReassemblyCase {
  const char* what;
  std::vector<Chunk> chunks;
  std::vector<VideoFrameAssembler::Step> steps;
  std::vector<size_t> frames;  // sizes of the frames that came out
  size_t partialAfter;
};

using Step = VideoFrameAssembler::Step;

TEST(VideoReassembly, Table) {
  const uint32_t C = VIDEO_CHUNK_CONTINUED, S = VIDEO_CHUNK_SINGLE;
  // A full continued chunk only adds to the partial frame; a shorter one, even an empty one, ends
  // it. In the second row 64000 + 64000 + 8000 come out as one frame of 136000.
  const ReassemblyCase cases[] = {
      {"continued chunks then an empty continued one: one frame of 64000",
       {{C, 64000}, {C, 0}},
       {Step::Partial, Step::Frame},
       {64000},
       0},
      {"continued, continued, short continued: one frame",
       {{C, 64000}, {C, 64000}, {C, 8000}},
       {Step::Partial, Step::Partial, Step::Frame},
       {136000},
       0},
      {"a single chunk while a partial frame exists: both joined",
       {{C, 64000}, {S, 100}},
       {Step::Partial, Step::Frame},
       {64100},
       0},
      {"single chunks are frames of their own",
       {{S, 10}, {S, 0}},
       {Step::Frame, Step::Frame},
       {10, 0},
       0},
      {"a chunk over 64000 bytes is refused and keeps the partial frame",
       {{C, 64000}, {C, 64001}, {C, 0}},
       {Step::Partial, Step::Dropped, Step::Frame},
       {64000},
       0},
      {"an unknown low byte ends a frame like a single chunk",
       {{0x7F, 64000}},
       {Step::Frame},
       {64000},
       0},
  };
  for (const ReassemblyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The partial frame lives in the assembler between add calls, so every row needs a new one.
    VideoFrameAssembler assembler;
    std::vector<size_t> frames;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      std::vector<uint8_t> data(c.chunks[i].length, static_cast<uint8_t>(i + 1));
      std::vector<uint8_t> frame;
      EXPECT_EQ(assembler.add(c.chunks[i].flags, data.data(), data.size(), frame), c.steps[i]);
      // The output vector is looked at only after Step::Frame; only sizes matter here, and the
      // contents are compared in CutFramesComeBackWhole.
      if (c.steps[i] == Step::Frame) frames.push_back(frame.size());
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(assembler.partialSize(), c.partialAfter);
  }
}

TEST(VideoReassembly, KeyframeFlushKeepsThePartialFrameOtherFlushesDropIt) {
  // Either the continued value or the keyframe bit is enough to keep the partial frame. A plain
  // single chunk has neither, nor has zero.
  const struct {
    uint32_t flags;
    bool kept;
  } cases[] = {{VIDEO_CHUNK_CONTINUED | VIDEO_CHUNK_KEYFRAME, true},
               {VIDEO_CHUNK_SINGLE | VIDEO_CHUNK_KEYFRAME, true},
               {VIDEO_CHUNK_CONTINUED, true},
               {VIDEO_CHUNK_SINGLE, false},
               {0, false}};
  for (const auto& c : cases) {
    VideoFrameAssembler assembler;
    std::vector<uint8_t> data(64000, 1), frame;
    assembler.add(VIDEO_CHUNK_CONTINUED, data.data(), data.size(), frame);
    assembler.flush(c.flags);
    EXPECT_EQ(assembler.partialSize() == 64000, c.kept) << std::hex << c.flags;
  }
}

// A sender that never ends its frame cannot grow it past the cap: the
// chunk that would pass it drops the partial frame, and the next frame
// starts clean.
TEST(VideoReassembly, PartialFrameIsBoundedAgainstAnEndlessFrame) {
  VideoFrameAssembler assembler;
  std::vector<uint8_t> data(kVideoChunkData, 7), frame;
  size_t kept = 0;
  Step last = Step::Partial;
  // The limit of 200 chunks ends the loop even if no chunk is ever refused, and the check for
  // Step::Dropped then fails instead of the test hanging.
  for (int i = 0; i < 200 && last == Step::Partial; ++i) {
    last = assembler.add(VIDEO_CHUNK_CONTINUED, data.data(), data.size(), frame);
    kept = std::max(kept, assembler.partialSize());
  }
  EXPECT_EQ(last, Step::Dropped);
  EXPECT_LE(kept, VideoFrameAssembler::kMaxFrame);
  EXPECT_EQ(assembler.partialSize(), 0u);
  // Five bytes in and five bytes out show that neither the dropped frame nor the chunk that
  // overflowed it is joined to the next one.
  EXPECT_EQ(assembler.add(VIDEO_CHUNK_SINGLE, data.data(), 5, frame), Step::Frame);
  EXPECT_EQ(frame.size(), 5u);
}

TEST(VideoReassembly, CutFramesComeBackWhole) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{63999}, size_t{64000}, size_t{200000},
                      size_t{256000}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> encoded(size);
    std::iota(encoded.begin(), encoded.end(), 0);
    VideoFrameAssembler assembler;
    std::vector<uint8_t> frame;
    int frames = 0;
    // The groups are fed in order into one assembler, since a frame may span them: 256000 ends
    // only with the empty chunk of the second group.
    for (const auto& group : planVideoChunks(size, true, true)) {
      for (const ChunkPiece& piece : group) {
        if (assembler.add(piece.flags, encoded.data() + piece.offset, piece.length, frame) ==
            Step::Frame) {
          ++frames;
        }
      }
    }
    // A count of one rules out a frame that ends too early at a chunk or group boundary, which
    // would give a second one.
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(frame, encoded);
  }
}

}  // namespace
