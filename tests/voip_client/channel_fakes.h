// Fakes of what the channel client reaches through its seams: a transport
// that records every message sent and hands out the blob a test sets, and a
// voice engine that records what the talk logic asks of it. Both lock, so
// the threaded tests may use them from several threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "voip_client/channel_client.h"
#include "voip_client/channel_message.h"

namespace channel_test {

// One sent message, decoded.
struct Sent {
  uint8_t kind = 0;
  int32_t code = 0;
  int32_t id = 0;
  int32_t value = 0;
  std::string payload;

  // Compares all five fields, so a whole list of sent messages can be checked with one equality.
  bool operator==(const Sent&) const = default;
};

// kind is widened to int because a uint8_t would be streamed as a character rather than a number.
inline std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << "{kind " << int{s.kind} << ", code " << s.code << ", id " << s.id << ", value "
             << s.value << ", \"" << s.payload << "\"}";
}

class FakeTransport : public ChannelTransport {
 public:
  // Each call uses up one entry of failures, if there is one, and otherwise returns sendResult.
  // With failures {-1, 0} and sendResult -2, the first call returns -1, the second is accepted and
  // decoded, and every later one returns -2.
  int32_t sendData(const uint8_t* data, int32_t length) override {
    std::lock_guard lock(mutex);
    ++sendCalls;
    int32_t result = sendResult;
    if (!failures.empty()) {
      result = failures.front();
      failures.erase(failures.begin());
    }
    // A refused message is neither decoded nor stored; only sendCalls shows that it was tried.
    if (result != 0) return result;
    channel_wire::ChannelMessage m;
    const std::span<const uint8_t> blob(data, static_cast<size_t>(length));
    if (channel_wire::decode(blob, m) != channel_wire::DecodeResult::Ok) {
      // The sender still gets 0 for a blob that does not decode, so a test notices it only by
      // looking at malformed.
      malformed.push_back(std::vector<uint8_t>(blob.begin(), blob.end()));
      return 0;
    }
    sent.push_back(
        {m.kind, m.code, m.id, m.value,
         std::string(reinterpret_cast<const char*>(m.payload.data()), m.payload.size())});
    // Grows in step with sent: lengths[i] is the encoded size of sent[i].
    lengths.push_back(length);
    return 0;
  }
  // The blob is not used up: each call hands out the same data until the test changes it. With
  // hasData false, out is left untouched.
  bool receivedData(std::vector<uint8_t>& out) override {
    std::lock_guard lock(mutex);
    if (!hasData) return false;
    out = data;
    return true;
  }
  int32_t sessionNumber() override { return session; }
  bool voipcastConnected() override { return voipcastUp; }
  std::string voipcastHost() override { return host; }
  int32_t voipcastPort() override { return port; }
  void sendVoipRights() override { ++rightsSent; }

  // Hands over what was sent since the last call and starts afresh. sendCalls and malformed carry
  // on across calls.
  std::vector<Sent> Take() {
    std::lock_guard lock(mutex);
    std::vector<Sent> out;
    out.swap(sent);
    lengths.clear();
    return out;
  }

  // Not recursive, so a thread that holds it to look at the lists must let go before it calls Take
  // or sendData.
  std::mutex mutex;
  // Results of the next sends, in order, then sendResult.
  std::vector<int32_t> failures;
  int32_t sendResult = 0;
  int sendCalls = 0;
  std::vector<Sent> sent;
  std::vector<int32_t> lengths;
  std::vector<std::vector<uint8_t>> malformed;
  bool hasData = false;
  std::vector<uint8_t> data;
  std::atomic<int32_t> session{0};
  std::atomic<bool> voipcastUp{false};
  std::string host;
  int32_t port = 0;
  int rightsSent = 0;
};

// calls keeps the order of starts, stops and connects only. The other setters just overwrite the
// latest value, and the packet handlers append to lists of their own.
class FakeVoice : public ChannelVoice {
 public:
  int32_t voiceStart(const std::string& playback, const std::string& capture, bool keep) override {
    std::lock_guard lock(mutex);
    // Playback "p" and capture "c" with keep set are recorded as "start p|c keep".
    calls.push_back("start " + playback + "|" + capture + (keep ? " keep" : ""));
    running = true;
    return startResult;
  }
  void voiceStop(bool) override {
    std::lock_guard lock(mutex);
    calls.push_back("stop");
    running = false;
  }
  // Switching off always succeeds and is not counted. Switching on is counted even when
  // captureResult makes it fail, and capture then keeps its former value.
  int32_t setCaptureEnabled(bool on) override {
    std::lock_guard lock(mutex);
    if (!on) {
      capture = false;
      return 0;
    }
    if (captureResult == 0) capture = true;
    ++captureOns;
    return captureResult;
  }
  void setPlaybackEnabled(bool on) override {
    std::lock_guard lock(mutex);
    playback = on;
  }
  void setVolumes(float p, float c) override {
    std::lock_guard lock(mutex);
    playbackVolume = p;
    captureVolume = c;
  }
  void setCaptureSend(bool installed) override { captureSend = installed; }
  uint32_t clientVoiceVersion() override { return 0x0500001A; }
  void setPerSpeakerStreams(bool on) override { perSpeaker = on; }
  void setLinkIds(int32_t sender, int32_t channel) override {
    senderId = sender;
    channelId = channel;
  }
  void setKeepAliveNow(bool now) override { keepAliveNow = now; }
  // No socket is opened; the link counts as up at once.
  void voiceConnect(const std::string& h, uint16_t p) override {
    std::lock_guard lock(mutex);
    calls.push_back("connect " + h + ":" + std::to_string(p));
    linkUp = true;
  }
  void voiceDisconnect() override {
    std::lock_guard lock(mutex);
    linkUp = false;
  }
  void routeVoicePacket(int64_t, int32_t sender, int32_t, int32_t length,
                        const uint8_t* data) override {
    std::lock_guard lock(mutex);
    voiceFrom.push_back(sender);
    // Copies the bytes, so the record outlives the caller's buffer; voiceBytes[i] belongs to
    // voiceFrom[i].
    voiceBytes.emplace_back(data, data + length);
  }
  // Keeps the header values but not the picture data; the same index in the four video lists means
  // the same packet.
  void onVideoPacket(uint64_t time, int32_t sender, uint32_t flags, uint32_t length,
                     const uint8_t*) override {
    std::lock_guard lock(mutex);
    videoTimes.push_back(time);
    videoFrom.push_back(sender);
    videoFlags.push_back(flags);
    videoLengths.push_back(length);
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  int32_t startResult = 0;
  int32_t captureResult = 0;
  int captureOns = 0;
  bool running = false;
  std::atomic<bool> capture{false};
  std::atomic<bool> playback{false};
  float playbackVolume = 1.0f, captureVolume = 1.0f;
  std::atomic<bool> captureSend{false};
  std::atomic<bool> perSpeaker{false};
  std::atomic<int32_t> senderId{0};
  std::atomic<int32_t> channelId{0};
  std::atomic<bool> keepAliveNow{false};
  std::atomic<bool> linkUp{false};
  std::vector<int32_t> voiceFrom;
  std::vector<std::vector<uint8_t>> voiceBytes;
  std::vector<uint64_t> videoTimes;
  std::vector<int32_t> videoFrom;
  std::vector<uint32_t> videoFlags;
  std::vector<uint32_t> videoLengths;
};

// A message as the server sends it.
inline std::vector<uint8_t> Msg(uint8_t kind, int32_t code = 0, int32_t id = 0, int32_t value = 0,
                                std::string_view payload = {}) {
  // Uses the same channel_wire format that FakeTransport decodes.
  return channel_wire::encode(kind, code, id, value, payload);
}

}  // namespace channel_test
