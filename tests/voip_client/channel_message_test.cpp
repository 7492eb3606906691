// The channel message's wire format: the header's byte layout, round trips
// of every kind and code, and the blobs decode refuses. Blobs live in
// buffers of exactly their size, so under ASan a read past one fails.
#include "voip_client/channel_message.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

using channel_wire::ChannelMessage;
using channel_wire::DecodeResult;

// The blob in a heap buffer of exactly its size.
struct ExactBlob {
  // An empty vector still gives a valid zero-length allocation, so the "empty" case passes decode
  // a span of size 0 over a buffer with no readable byte.
  explicit ExactBlob(const std::vector<uint8_t>& bytes)
      : size(bytes.size()), data(std::make_unique<uint8_t[]>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  // The span only borrows the buffer, so the ExactBlob has to outlive each use of it. The tests
  // keep it in a named local declared before the ChannelMessage, not in a temporary.
  std::span<const uint8_t> span() const { return {data.get(), size}; }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// The expected bytes are written out by hand because a round trip can't see a byte order that
// encode and decode both get wrong.
TEST(ChannelMessage, HeaderIsLittleEndianWithZeroedReservedBytes) {
  const uint8_t payload[] = {'h', 'i'};
  // The arguments are kind, code, id, value and payload. Code and value have four bytes that are
  // not all alike, and the id is negative, so swapped fields or a reversed order change the
  // result. For example, -2 is 0xFFFFFFFE and goes out as FE FF FF FF.
  const std::vector<uint8_t> bytes =
      channel_wire::encode(CH_KIND_PEER_CONTROL, 0x01020304, -2, 0x7F000001, payload);
  // The total counts the header as well as the payload: 20 + 2 = 22. The payload length at offset
  // 16 counts only the two letters, and two zero bytes follow it before the payload starts at
  // offset 20.
  const std::vector<uint8_t> expected = {22,   0,                 // total
                                         16,   0,                 // kind, reserved
                                         0x04, 0x03, 0x02, 0x01,  // code
                                         0xFE, 0xFF, 0xFF, 0xFF,  // id -2
                                         0x01, 0x00, 0x00, 0x7F,  // value
                                         2,    0,    0,    0,    'h', 'i'};
  EXPECT_EQ(bytes, expected);
}

TEST(ChannelMessage, EveryKindAndCodeRoundTrips) {
  const uint8_t kinds[] = {CH_KIND_JOIN,           CH_KIND_VOICE_DATA,
                           CH_KIND_JOIN_PARAM,     CH_KIND_SESSION_INFO,
                           CH_KIND_PEER_CONTROL,   CH_KIND_SERVER_REPLY,
                           CH_KIND_SERVER_STATUS,  CH_KIND_CLIENT_VERSION,
                           CH_KIND_VIDEO_CHUNK,    CH_KIND_ROOM_LIST_UPDATE,
                           CH_KIND_ROOM_LIST,      CH_KIND_MEMBERS_LEFT,
                           CH_KIND_MEMBERS_UPDATE, CH_KIND_MEMBER_LIST};
  const int32_t codes[] = {CH_CODE_ACCEPTED,
                           CH_CODE_CLOSED,
                           CH_CODE_MUTE_USER,
                           CH_CODE_UNMUTE_USER,
                           CH_CODE_TALK_START,
                           CH_CODE_TALK_STOP,
                           CH_CODE_FLOOR_TAKE,
                           CH_CODE_FLOOR_RELEASE,
                           CH_CODE_SET_CHANNEL,
                           CH_CODE_BROADCAST_START,
                           CH_CODE_BROADCAST_STOP,
                           CH_CODE_SPEAK_RIGHT,
                           CH_CODE_SPEAK_REQUEST,
                           CH_CODE_CALL_REQUEST,
                           CH_CODE_CALL_END,
                           CH_CODE_SPEAK_REQUEST_CLEAR,
                           0x0500001A,
                           INT32_MIN};
  // Size 0 checks a message that is only a header, and kMaxPayload the largest one encode accepts;
  // one byte more is refused in PayloadOverTheLimitIsNotEncoded.
  const size_t sizes[] = {0, 1, 2, 1000, channel_wire::kMaxPayload};
  for (uint8_t kind : kinds) {
    for (int32_t code : codes) {
      for (size_t size : sizes) {
        std::vector<uint8_t> payload(size);
        // The step of 7 makes neighbouring bytes differ and repeats only after 256 bytes, so a
        // payload shifted by a few bytes fails the comparison. Adding kind gives each kind its own
        // pattern.
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + kind);
        // INT32_MIN + kind can't overflow because kind is not negative, and it keeps the id at the
        // far end of the range. ~code differs from code in every bit, so mixing up the two fields
        // shows; for code INT32_MIN the value is INT32_MAX.
        const std::vector<uint8_t> bytes =
            channel_wire::encode(kind, code, INT32_MIN + kind, ~code, payload);
        ASSERT_EQ(bytes.size(), 20 + size);
        const ExactBlob blob(bytes);
        ChannelMessage m;
        ASSERT_EQ(channel_wire::decode(blob.span(), m), DecodeResult::Ok)
            << int{kind} << " " << code << " " << size;
        EXPECT_EQ(m.kind, kind);
        EXPECT_EQ(m.code, code);
        EXPECT_EQ(m.id, INT32_MIN + kind);
        EXPECT_EQ(m.value, ~code);
        // This has to stop the test on a mismatch: the std::equal below walks m.payload's length,
        // and a longer one would run past the end of payload.
        ASSERT_EQ(m.payload.size(), size);
        EXPECT_TRUE(std::equal(m.payload.begin(), m.payload.end(), payload.begin()));
      }
    }
  }
}

// One byte over the limit is enough to be refused. The empty vector can't be mistaken for a
// message, since even one without a payload has 20 header bytes.
TEST(ChannelMessage, PayloadOverTheLimitIsNotEncoded) {
  EXPECT_TRUE(channel_wire::encode(CH_KIND_VIDEO_CHUNK, 0, 0, 0,
                                   std::vector<uint8_t>(channel_wire::kMaxPayload + 1))
                  .empty());
}

// Sets the two length fields independently of each other and of the real size, which encode would
// not do. Every other byte is 0x5A, the reserved ones included, so the Ok cases also show that
// decode accepts reserved bytes that are not zero.
std::vector<uint8_t> WithLengths(size_t blobSize, uint16_t total, uint16_t payloadLength) {
  std::vector<uint8_t> bytes(blobSize, 0x5A);
  if (blobSize >= 2) StoreLe16(bytes.data(), total);
  // The field takes bytes 16 and 17, so the blob needs at least 18. Without the check a shorter
  // blob would be written past its end.
  if (blobSize >= 18) StoreLe16(bytes.data() + 16, payloadLength);
  return bytes;
}

// Each case breaks one relation where it can. A 30-byte blob has room for 30 - 20 = 10 payload
// bytes, so lengths of 9 and 11 are both refused. In "total beyond the blob", 31 and 11 agree with
// each other, and only the blob's real size shows the error. The 65001-byte blob has matching
// lengths too and fails on size alone.
TEST(ChannelMessage, DecodeRefusesBlobsWhoseLengthsDisagree) {
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    DecodeResult expected;
  } cases[] = {
      {"empty", {}, DecodeResult::ShortBlob},
      {"19 bytes", WithLengths(19, 19, 0), DecodeResult::ShortBlob},
      {"header only", WithLengths(20, 20, 0), DecodeResult::Ok},
      {"65000 bytes", WithLengths(65000, 65000, 64980), DecodeResult::Ok},
      {"65001 bytes", WithLengths(65001, 65001, 64981), DecodeResult::LongBlob},
      {"65020 bytes", WithLengths(65020, 65020, 65000), DecodeResult::LongBlob},
      {"total beyond the blob", WithLengths(30, 31, 11), DecodeResult::TotalMismatch},
      {"total short of the blob", WithLengths(30, 29, 9), DecodeResult::TotalMismatch},
      {"total 0", WithLengths(20, 0, 0), DecodeResult::TotalMismatch},
      {"total 65535", WithLengths(100, 65535, 80), DecodeResult::TotalMismatch},
      {"payload beyond the blob", WithLengths(30, 30, 11), DecodeResult::PayloadMismatch},
      {"payload 65535", WithLengths(30, 30, 65535), DecodeResult::PayloadMismatch},
      {"payload short of the total", WithLengths(30, 30, 9), DecodeResult::PayloadMismatch},
      {"payload with an empty message", WithLengths(20, 20, 1), DecodeResult::PayloadMismatch},
  };
  for (const Case& c : cases) {
    const ExactBlob blob(c.blob);
    ChannelMessage m;
    // No blob here carries 99 as its kind, as the filler is 0x5A, or 90. If 99 is still there
    // after a refusal, decode did not touch the field.
    m.kind = 99;
    EXPECT_EQ(channel_wire::decode(blob.span(), m), c.expected) << c.what;
    if (c.expected != DecodeResult::Ok) {
      EXPECT_EQ(m.kind, 99) << c.what << ": out written";
    }
  }
}

// Negating INT32_MIN gives 2147483648, one more than int32_t can hold. The result is capped at
// INT32_MAX, so INT32_MIN and -INT32_MAX share one magnitude.
TEST(ChannelMessage, MagnitudeOfTheSmallestIdDoesNotOverflow) {
  EXPECT_EQ(channel_wire::magnitude(INT32_MIN), INT32_MAX);
  EXPECT_EQ(channel_wire::magnitude(-INT32_MAX), INT32_MAX);
  EXPECT_EQ(channel_wire::magnitude(-7), 7);
  EXPECT_EQ(channel_wire::magnitude(7), 7);
  EXPECT_EQ(channel_wire::magnitude(0), 0);
}

// Both ends of the range 1 to 100001 are included, and each is tested with its neighbour outside.
// Zero and negative ids are not member ids.
TEST(ChannelMessage, MemberIdsEndAt100001) {
  EXPECT_FALSE(channel_wire::isMemberId(0));
  EXPECT_TRUE(channel_wire::isMemberId(1));
  EXPECT_TRUE(channel_wire::isMemberId(100001));
  EXPECT_FALSE(channel_wire::isMemberId(100002));
  EXPECT_FALSE(channel_wire::isMemberId(-5));
}

}  // namespace
