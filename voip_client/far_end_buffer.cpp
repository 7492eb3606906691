#include "voip_client/far_end_buffer.h"

#include <algorithm>

FarEndBuffer::FarEndBuffer(size_t frameSamples)
    : frame_(std::max<size_t>(frameSamples, 1)), ring_(kCapacityFrames * frame_, 0) {
  reset();
}

void FarEndBuffer::reset() {
  std::fill(ring_.begin(), ring_.end(), int16_t{0});
  head_ = 0;
  count_ = kDelayFrames * frame_;
  started_ = false;
}

void FarEndBuffer::append(const int16_t* frame, size_t count) {
  const size_t copied = std::min(count, frame_);
  size_t tail = (head_ + count_) % ring_.size();
  for (size_t i = 0; i < frame_; ++i) {
    ring_[tail] = i < copied ? frame[i] : int16_t{0};
    if (++tail == ring_.size()) tail = 0;
  }
  count_ += frame_;
}

FarEndPush FarEndBuffer::push(const int16_t* frame, size_t count) {
  if (!started_) return FarEndPush::NotStarted;
  if (count_ > kDelayFrames * frame_) return FarEndPush::Dropped;
  if (frame == nullptr) count = 0;
  append(frame, count);
  if (count_ > (kDelayFrames - 1) * frame_) return FarEndPush::Appended;
  append(frame, count);
  return FarEndPush::AppendedTwice;
}

FarEndTake FarEndBuffer::take(int16_t* out) {
  if (count_ >= frame_) {
    for (size_t i = 0; i < frame_; ++i) {
      out[i] = ring_[head_];
      if (++head_ == ring_.size()) head_ = 0;
    }
    count_ -= frame_;
    return FarEndTake::Frame;
  }
  if (count_ == 0) return FarEndTake::Empty;
  head_ = 0;
  count_ = 0;
  return FarEndTake::Partial;
}
