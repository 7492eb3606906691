// Video chunks arrive from other members: put arbitrary runs of chunks
// together as the receiving side does (VideoFrameAssembler), and decode the
// frames that come out (Av1Decoder, then the conversion to pixels).
//
// Input: the chunk script of fuzz/support/video_chunk_script.h.
//
// Checks, against a plain model of the joining rule: the same frames come
// out; a chunk over 64000 bytes is refused and changes nothing; the partial
// frame never passes its cap, and a chunk that would make it do so drops it;
// decoded pictures are only converted when they pass the picture checks,
// into a buffer of exactly their size.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/support/video_chunk_script.h"
#include "voip_client/av1_decoder.h"
#include "voip_client/video_chunk.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "video_chunks: %s\n", what);
  std::abort();
}

void Decode(Av1Decoder& decoder, const std::vector<uint8_t>& frame) {
  if (!decoder.isOpen() && !decoder.open(1)) return;
  decoder.send(frame.data(), frame.size());
  for (int i = 0; i < 4 && decoder.fetch() == Av1Decoder::Fetch::Picture; ++i) {
    const Dav1dPicture& p = decoder.picture();
    if (!Av1Decoder::goodPicture(p)) Fail("a bad picture was handed out");
    std::vector<uint8_t> pixels(static_cast<size_t>(p.p.w) * p.p.h * 4);
    if (!decoder.toPixels(pixels.data(), pixels.size(), i % 2 == 0)) Fail("conversion refused");
  }
  decoder.dropInput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  VideoFrameAssembler assembler;
  Av1Decoder decoder;
  std::vector<uint8_t> model;  // the partial frame as the rule says it is
  ScriptedChunk chunk;
  while (NextScriptedChunk(in, chunk)) {
    std::vector<uint8_t> frame;
    const size_t length = chunk.data.size();
    const auto step = assembler.add(chunk.flags, chunk.data.data(), length, frame);
    if (length > kVideoChunkData) {
      if (step != VideoFrameAssembler::Step::Dropped) Fail("an oversized chunk was taken");
    } else if (model.size() + length > VideoFrameAssembler::kMaxFrame) {
      if (step != VideoFrameAssembler::Step::Dropped) Fail("the partial frame passed its cap");
      model.clear();
    } else {
      model.insert(model.end(), chunk.data.begin(), chunk.data.end());
      const bool continued =
          (chunk.flags & 0xFF) == VIDEO_CHUNK_CONTINUED && length >= kVideoChunkData;
      if (continued != (step == VideoFrameAssembler::Step::Partial)) Fail("wrong join decision");
      if (!continued) {
        if (frame != model) Fail("the frame differs from its chunks");
        model.clear();
        Decode(decoder, frame);
      }
    }
    if (assembler.partialSize() != model.size()) Fail("partial frame size differs");
    if (chunk.flags & VIDEO_CHUNK_KEYFRAME) {
      assembler.flush(chunk.flags);
      if (assembler.partialSize() != model.size())
        Fail("a keyframe flush dropped the partial frame");
    }
  }
  return 0;
}
