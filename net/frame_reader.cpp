// Sections: construction, step, container, helpers.
#include "net/frame_reader.h"

#include <zlib.h>

#include <algorithm>

#include "net/byte_order.h"
#include "net/message_types.h"

static_assert(FrameReader::containerInflateLimit(1 << 20) == ProtocolMessage::kMaxSize);

namespace {

constexpr size_t kShortHeader = ProtocolMessage::kShortHeaderSize;
constexpr size_t kLongHeader = ProtocolMessage::kLongHeaderSize;
// A frame at the front may be a long-form one when its first word is this:
// the long header's own length.
constexpr uint16_t kLongFormMark = kLongHeader;

}  // namespace

// ---- construction -----------------------------------------------------------

FrameReader::FrameReader(uint32_t maxFrame, InflateLimit inflateLimit)
    : m_maxFrame(std::min<uint32_t>(maxFrame, ProtocolMessage::kMaxSize)),
      m_inflateLimit(inflateLimit) {}

FrameReader::~FrameReader() = default;

void FrameReader::Reset() {
  m_decryptedMark = 0;
  m_dispatchPending = false;
  m_inContainer = false;
  m_containerWireLength = 0;
  FreeContainer();
}

// ---- step -------------------------------------------------------------------

FrameReader::Step FrameReader::Next(FrameBuffer& buffer, SessionCipher& receiveCipher,
                                    ProtocolMessage& message) {
  message.Clear();

  // 1. The next message of a container being handed out.
  if (m_inContainer && m_dispatchPending && m_containerBuf) {
    return NextInContainer(buffer, message);
  }

  // 2. Decipher what arrived since the last step, once.
  m_dispatchPending = false;
  const auto length = static_cast<int32_t>(buffer.FrameBytesLength());
  if (receiveCipher.IsSet() && m_decryptedMark < length) {
    // Bytes the cipher could not take are neither clear nor enciphered, and
    // the stream behind them can never line up again.
    if (receiveCipher.Apply(buffer.FrameBytes() + m_decryptedMark,
                            static_cast<size_t>(length - m_decryptedMark), true) != 0) {
      return Step::BadFrame;
    }
    m_decryptedMark = length;
  }

  // 3. Header check; wait while the frame is incomplete.
  MessageHeader header;
  if (const Step checked = CheckFrame(buffer, header); checked != Step::Message) return checked;
  // CheckFrame kept it within m_maxFrame.
  const uint32_t total = header.total;

  // 4. A compressed container: inflate, then hand out its first message.
  if (header.type == MSG_COMPRESSED && header.version != 0) {
    const auto estimate = static_cast<uint32_t>(m_inflateLimit == InflateLimit::Estimate
                                                    ? containerInflateLimit(total)
                                                    : ProtocolMessage::kMaxSize);
    m_containerWireLength = total;
    if (!m_containerBuf || m_containerRecordedSize < estimate) {
      m_containerBuf = std::make_unique_for_overwrite<uint8_t[]>(estimate);
      m_containerAllocated = estimate;
      m_containerRecordedSize = estimate;
    }
    const size_t payloadOffset = header.version >= 4 ? kLongHeader : kShortHeader;
    if (total < payloadOffset) return Step::BadContainer;
    uLongf inflatedLength = std::min(m_containerRecordedSize, m_containerAllocated);
    if (uncompress(m_containerBuf.get(), &inflatedLength, buffer.FrameBytes() + payloadOffset,
                   static_cast<uLong>(total - payloadOffset)) != Z_OK) {
      return Step::BadContainer;
    }
    m_containerRecordedSize = static_cast<uint32_t>(inflatedLength);
    m_containerCursor = 0;
    m_inContainer = true;
    const Step first = NextInContainer(buffer, message);
    if (first == Step::Message) return first;
    m_inContainer = false;
    return Step::BadContainerMessage;
  }

  // 5. A plain message.
  m_inContainer = false;
  size_t used = 0;
  const UnserializeResult result =
      message.Unserialize(buffer.FrameBytes(), buffer.FrameBytesLength(), used);
  if (result == UnserializeResult::Incomplete) return Step::NeedMore;
  if (result != UnserializeResult::Ok || used == 0 || used > buffer.FrameBytesLength()) {
    message.Clear();
    return Step::BadMessage;
  }
  if (m_containerBuf && m_containerRecordedSize > kContainerKeepSize) FreeContainer();
  Consume(buffer, used);
  if (buffer.FrameBytesLength() > 0) m_dispatchPending = true;
  return Step::Message;
}

void FrameReader::DiscardAll(FrameBuffer& buffer) {
  Consume(buffer, buffer.FrameBytesLength());
  m_decryptedMark = 0;
  m_inContainer = false;
  m_dispatchPending = false;
}

// ---- container --------------------------------------------------------------

FrameReader::Step FrameReader::NextInContainer(FrameBuffer& buffer, ProtocolMessage& message) {
  m_dispatchPending = false;
  const uint32_t end = std::min(m_containerRecordedSize, m_containerAllocated);
  const uint32_t left = m_containerCursor < end ? end - m_containerCursor : 0;
  size_t used = 0;
  const UnserializeResult result =
      m_containerBuf ? message.Unserialize(m_containerBuf.get() + m_containerCursor, left, used)
                     : UnserializeResult::Incomplete;
  // Inside a container an incomplete message can never be completed.
  if (result != UnserializeResult::Ok || used == 0 || used > left) {
    m_inContainer = false;
    m_failedContainerBytes = left;
    message.Clear();
    return Step::BadNextInContainer;
  }
  m_containerCursor += static_cast<uint32_t>(used);
  if (m_containerCursor < end) {
    m_dispatchPending = true;
  } else {
    m_inContainer = false;
    Consume(buffer, m_containerWireLength);
    if (buffer.FrameBytesLength() > 0) m_dispatchPending = true;
    // A message-sized buffer is never reused (the inflated length it then
    // records is below the next container's limit), so keeping it would
    // only hold a server's memory for every connection that sent one.
    if (m_inflateLimit == InflateLimit::MessageLimit) FreeContainer();
  }
  return Step::Message;
}

// ---- helpers ----------------------------------------------------------------

// The form and field checks are the message reader's own. A buffer that
// starts with the long form's mark but holds fewer than 16 bytes is not
// judged yet: read as a short header it would take the long header's type
// field for a version, fail, and throw away a frame that is merely still
// arriving; a short frame whose length is 16 needs those 16 bytes anyway.
FrameReader::Step FrameReader::CheckFrame(FrameBuffer& buffer, MessageHeader& header) const {
  const uint8_t* p = buffer.FrameBytes();
  const size_t length = buffer.FrameBytesLength();
  if (length < kShortHeader) return Step::NeedMore;
  if (LoadBe16(p) == kLongFormMark && length < kLongHeader) return Step::NeedMore;
  if (ReadMessageHeader(p, length, header) != UnserializeResult::Ok) return Step::BadFrame;
  // A frame the buffer can never hold whole is refused now rather than left
  // to stall the connection until its idle drop.
  if (header.total > m_maxFrame) return Step::BadFrame;
  if (header.total > length) return Step::NeedMore;
  return Step::Message;
}

void FrameReader::Consume(FrameBuffer& buffer, size_t count) {
  count = std::min(count, buffer.FrameBytesLength());
  if (count == 0) return;
  buffer.DropFront(count);
  m_decryptedMark = std::max<int32_t>(0, m_decryptedMark - static_cast<int32_t>(count));
}

void FrameReader::FreeContainer() {
  m_containerBuf.reset();
  m_containerAllocated = 0;
  m_containerRecordedSize = 0;
  m_containerCursor = 0;
}
