// FrameReader: cuts protocol messages out of a received byte stream, for the
// client's connections and the development server alike.
//
// Sections:
//   FrameBuffer   the receive bytes the reader works on, owned by the caller
//   FrameReader   one step: the next message, or why there is none
//
// A step, in order:
//   1. While a MSG_COMPRESSED container is being handed out, its next
//      message (newly received bytes wait: they are deciphered by a later
//      step, so a key set by one of the container's messages applies to
//      them).
//   2. Otherwise the bytes received since the last step are deciphered once,
//      from the decrypted mark on, when the receive cipher is keyed; while it
//      is not, bytes are read as they are and the mark stays.
//   3. The header of the frame at the front is checked (the message reader's
//      ReadMessageHeader); a buffer starting with the long form's mark is not
//      judged before 16 bytes are there, and a frame the caller can never
//      hold whole is refused at once.
//   4. A complete container is inflated (at most containerInflateLimit of its
//      wire length, or the message limit for a reader made so) and its first
//      message handed out; its wire bytes stay at the front until its last
//      message is out.
//   5. A complete plain frame is read as one message and dropped from the
//      front.
// One message per step: a caller that wants more steps again.
//
// Results, not reports: a refused step says what was wrong, and the caller
// writes its own diagnostics and decides whether to drop the bytes
// (DiscardAll) or the connection.
//
// No lock and no thread: the caller serialises steps (the client's
// connection holds its protocol and socket mutexes around one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/protocol_message.h"
#include "net/session_cipher.h"

// ---- FrameBuffer ------------------------------------------------------------

// The caller's receive bytes: what has arrived and not yet been taken.
class FrameBuffer {
 public:
  virtual ~FrameBuffer() = default;
  virtual uint8_t* FrameBytes() = 0;
  virtual size_t FrameBytesLength() const = 0;
  // Drops count bytes (at most the length) from the front.
  virtual void DropFront(size_t count) = 0;
};

// ---- FrameReader ------------------------------------------------------------

class FrameReader {
 public:
  enum class Step {
    NeedMore,  // nothing to hand out until more bytes arrive
    Message,   // the next message is in the caller's message
    // The frame at the front can never be read: its header fails the checks
    // or it is larger than the caller can hold, or the receive cipher failed
    // on the new bytes. Nothing was dropped.
    BadFrame,
    BadContainer,         // a container that does not inflate within its limit
    BadContainerMessage,  // the first message of an inflated container is bad
    BadNextInContainer,   // a later message of the container is bad
    BadMessage,           // a plain frame that does not read; nothing dropped
  };

  // Inflated size estimate of a container of wire length L: (17 L with the
  // low 10 bits cleared) + 8192, at most the message limit. A container
  // whose content inflates to more is refused, which bounds what a small
  // frame can make the receiver allocate; a sender keeps its containers
  // within it.
  static constexpr int64_t kContainerSlack = 8192;
  static constexpr int64_t kContainerRatio = 17;
  static constexpr int64_t containerInflateLimit(int64_t wireLength) {
    const int64_t estimate = ((wireLength * kContainerRatio) & ~int64_t{1023}) + kContainerSlack;
    return estimate < ProtocolMessage::kMaxSize ? estimate : ProtocolMessage::kMaxSize;
  }
  // An estimated container buffer larger than this is freed after a plain
  // message; a message-sized one goes when its last message is handed out.
  static constexpr uint32_t kContainerKeepSize = 8192;

  // How much a container may inflate to.
  enum class InflateLimit {
    Estimate,      // containerInflateLimit of its wire length (the client)
    MessageLimit,  // the message limit, whatever the ratio: what the
                   // client's sender produces, which keeps no ratio
  };

  // maxFrame: the largest frame the caller's buffer can ever hold whole
  // (at most the message limit).
  explicit FrameReader(uint32_t maxFrame = ProtocolMessage::kMaxSize,
                       InflateLimit inflateLimit = InflateLimit::Estimate);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // One step over buffer, deciphering with receiveCipher once it is keyed.
  // On Message, message holds what was read (it is cleared first either way).
  Step Next(FrameBuffer& buffer, SessionCipher& receiveCipher, ProtocolMessage& message);

  // Drops every buffered byte and the container being handed out: what a
  // caller does with a buffer whose front can never be read.
  void DiscardAll(FrameBuffer& buffer);

  // Forgets the framing state (mark, flags, container), as a new connection
  // starts; the buffer is the caller's.
  void Reset();

  // Another message may be waiting: the rest of a container, or bytes
  // behind the last frame. Cleared at the start of every step.
  bool dispatchPending() const { return m_dispatchPending; }
  void clearDispatchPending() { m_dispatchPending = false; }
  bool inContainer() const { return m_inContainer; }
  // How many leading bytes of the buffer are already deciphered.
  int32_t decryptedMark() const { return m_decryptedMark; }
  bool hasContainerBuffer() const { return m_containerBuf != nullptr; }
  // The container buffer's size limit: the size it was made with, then the
  // inflated length of the last container.
  uint32_t containerRecordedSize() const { return m_containerRecordedSize; }
  // Bytes the container buffer holds allocated, for memory accounting.
  uint32_t containerAllocated() const { return m_containerAllocated; }
  // Bytes that were left of the container when a message in it failed to
  // read (BadContainerMessage, BadNextInContainer), for the caller's report.
  uint32_t failedContainerBytes() const { return m_failedContainerBytes; }

 private:
  Step NextInContainer(FrameBuffer& buffer, ProtocolMessage& message);
  // The header check of the frame at the front; Message when it is whole.
  Step CheckFrame(FrameBuffer& buffer, MessageHeader& header) const;
  void Consume(FrameBuffer& buffer, size_t count);
  void FreeContainer();

  const uint32_t m_maxFrame;
  const InflateLimit m_inflateLimit;
  int32_t m_decryptedMark = 0;
  bool m_dispatchPending = false;
  bool m_inContainer = false;
  uint32_t m_containerWireLength = 0;
  uint32_t m_containerRecordedSize = 0;
  std::unique_ptr<uint8_t[]> m_containerBuf;
  uint32_t m_containerAllocated = 0;  // bytes behind m_containerBuf
  uint32_t m_containerCursor = 0;     // offset of the next unread byte
  uint32_t m_failedContainerBytes = 0;
};
