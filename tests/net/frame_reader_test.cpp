// The frame reader both ends share, on an in-memory stream: a stream reads
// the same whole and cut anywhere, the refusals and what they leave, the
// two inflate limits and how long each keeps its buffer, and a key set
// between two messages applying to the bytes behind the first.
#include "net/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/message_types.h"
#include "tests/net/protocol_harness.h"

namespace {

using protocol_test::Bytes;
using protocol_test::concat;
using protocol_test::container;
using protocol_test::numbered;
using protocol_test::Stream;
using Step = FrameReader::Step;

struct Read {
  std::vector<int32_t> seqs;  // tag 1 of each message, in order
  Step last = Step::NeedMore;
};

// Feeds bytes in pieces of piece bytes and takes every message it can.
Read ReadAll(const Bytes& bytes, size_t piece, FrameReader& reader, SessionCipher& cipher) {
  Stream stream;
  Read read;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    stream.Append(
        Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece))));
    for (;;) {
      ProtocolMessage message;
      read.last = reader.Next(stream, cipher, message);
      if (read.last != Step::Message) break;
      read.seqs.push_back(message.GetInt(1));
    }
    if (read.last != Step::NeedMore) return read;
  }
  return read;
}

Read ReadAll(const Bytes& bytes, size_t piece,
             FrameReader::InflateLimit limit = FrameReader::InflateLimit::Estimate) {
  FrameReader reader(ProtocolMessage::kMaxSize, limit);
  SessionCipher cipher;
  return ReadAll(bytes, piece, reader, cipher);
}

const Bytes kStream = concat({numbered(MSG_CHAT, 1), numbered(MSG_CHAT, 2, 0, 3),
                              container({numbered(MSG_CHAT, 3), numbered(MSG_CHAT, 4, 900)}),
                              numbered(MSG_CHANNEL_DATA, 5, 70000),
                              container({numbered(MSG_CHAT, 6)}, 2), numbered(MSG_CHAT, 7)});

TEST(FrameReader, AStreamReadsTheSameWholeAndCutAnywhere) {
  for (size_t piece : {kStream.size(), size_t{1}, size_t{2}, size_t{9}, size_t{15}, size_t{16},
                       size_t{17}, size_t{1000}}) {
    const Read read = ReadAll(kStream, piece);
    EXPECT_EQ(read.seqs, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7})) << piece;
    EXPECT_EQ(read.last, Step::NeedMore) << piece;
  }
}

TEST(FrameReader, RefusalsSayWhatWasWrong) {
  Bytes badHeader = numbered(MSG_CHAT, 1);
  badHeader[4] = 0x01;  // type 300, at offset 4 in both forms
  badHeader[5] = 0x2C;
  Bytes badRecord = numbered(MSG_CHAT, 1);
  badRecord[16] = 11;  // the record header's mark is 12
  Bytes badZlib = container({numbered(MSG_CHAT, 1)});
  badZlib[16] ^= 0xFF;
  Bytes badInside = container({Bytes{0, 14, 0, 2, 0, 48, 0, 9, 0, 0}});  // a short header, v9
  struct Case {
    const char* name;
    Bytes bytes;
    Step expected;
  } cases[] = {
      {"header", badHeader, Step::BadFrame},
      {"record", badRecord, Step::BadMessage},
      {"zlib", badZlib, Step::BadContainer},
      {"first in container", badInside, Step::BadContainerMessage},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(concat({numbered(MSG_CHAT, 9), c.bytes, numbered(MSG_CHAT, 10)}), 4);
    EXPECT_EQ(read.seqs, std::vector<int32_t>{9}) << c.name;
    EXPECT_EQ(static_cast<int>(read.last), static_cast<int>(c.expected)) << c.name;
  }
}

TEST(FrameReader, AFrameTheCallerCanNeverHoldIsRefusedFromItsHeader) {
  const Bytes big = numbered(MSG_CHANNEL_DATA, 1, 50000);
  FrameReader small(40000);
  SessionCipher cipher;
  // Sixteen bytes of it are enough to know.
  const Read read = ReadAll(Bytes(big.begin(), big.begin() + 16), 16, small, cipher);
  EXPECT_EQ(read.last, Step::BadFrame);
  FrameReader large(60000);
  EXPECT_EQ(ReadAll(big, 1000, large, cipher).seqs, std::vector<int32_t>{1});
}

TEST(FrameReader, InflateLimitIsTheEstimateOrTheMessageLimit) {
  // 20000 zero bytes behind the message pack into a tiny container.
  const Bytes content = concat({numbered(MSG_CHANNEL_DATA, 1, 100), Bytes(20000, 0)});
  ProtocolMessage shape;
  shape.SetHeader(MSG_COMPRESSED, 0, 5);
  Bytes packed(content.size() + 512);
  size_t length = packed.size();
  ASSERT_TRUE(shape.Compress(packed.data(), length, content.data(), content.size()));
  packed.resize(length);
  ASSERT_LT(FrameReader::containerInflateLimit(static_cast<int64_t>(packed.size())),
            static_cast<int64_t>(content.size()));

  EXPECT_EQ(ReadAll(packed, 3).last, Step::BadContainer);
  // The zero bytes after the message are no message: refused as such.
  const Read lenient = ReadAll(packed, 3, FrameReader::InflateLimit::MessageLimit);
  EXPECT_EQ(lenient.seqs, std::vector<int32_t>{1});
  EXPECT_EQ(lenient.last, Step::BadNextInContainer);
}

// The client keeps a small estimated buffer from one container to the
// next; a message-sized one (the server's) is gone once the container is
// handed out, so no connection holds it for what it sent long ago.
TEST(FrameReader, AMessageSizedContainerBufferGoesWithItsLastMessage) {
  const Bytes stream = container({numbered(MSG_CHAT, 1), numbered(MSG_CHAT, 2)});
  for (const auto limit :
       {FrameReader::InflateLimit::Estimate, FrameReader::InflateLimit::MessageLimit}) {
    FrameReader reader(ProtocolMessage::kMaxSize, limit);
    SessionCipher cipher;
    const Read read = ReadAll(stream, stream.size(), reader, cipher);
    EXPECT_EQ(read.seqs, (std::vector<int32_t>{1, 2}));
    const bool server = limit == FrameReader::InflateLimit::MessageLimit;
    EXPECT_EQ(reader.hasContainerBuffer(), !server);
    EXPECT_EQ(reader.containerAllocated(),
              server ? 0u
                     : static_cast<uint32_t>(FrameReader::containerInflateLimit(
                           static_cast<int64_t>(stream.size()))));
  }
}

TEST(FrameReader, AKeySetAfterAMessageAppliesToTheBytesBehindIt) {
  std::vector<uint8_t> material(64);
  for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint8_t>(i * 11 + 21);
  SessionCipher sender;
  sender.SetKey(material.data(), material.size());
  Bytes second = numbered(MSG_CHAT, 2, 3000);
  ASSERT_EQ(sender.Apply(second.data(), second.size(), true), 0);
  // The first message arrives in the clear in the same read as the
  // enciphered second; its handler keys the receive cipher.
  Stream stream;
  stream.Append(concat({numbered(MSG_CHAT, 1), second}));
  FrameReader reader;
  SessionCipher receiver;
  ProtocolMessage message;
  ASSERT_EQ(reader.Next(stream, receiver, message), Step::Message);
  EXPECT_EQ(message.GetInt(1), 1);
  EXPECT_EQ(reader.decryptedMark(), 0);
  receiver.SetKey(material.data(), material.size());
  ASSERT_EQ(reader.Next(stream, receiver, message), Step::Message);
  EXPECT_EQ(message.GetInt(1), 2);
  EXPECT_EQ(stream.FrameBytesLength(), 0u);
}

TEST(FrameReader, DiscardAllDropsTheBufferAndTheContainerInProgress) {
  Stream stream;
  stream.Append(
      concat({container({numbered(MSG_CHAT, 1), numbered(MSG_CHAT, 2)}), numbered(MSG_CHAT, 3)}));
  FrameReader reader;
  SessionCipher cipher;
  ProtocolMessage message;
  ASSERT_EQ(reader.Next(stream, cipher, message), Step::Message);
  ASSERT_TRUE(reader.inContainer());
  reader.DiscardAll(stream);
  EXPECT_EQ(stream.FrameBytesLength(), 0u);
  EXPECT_FALSE(reader.inContainer());
  EXPECT_FALSE(reader.dispatchPending());
  EXPECT_EQ(reader.Next(stream, cipher, message), Step::NeedMore);
}

}  // namespace
