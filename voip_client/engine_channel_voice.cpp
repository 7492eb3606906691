/*
 * Adapts the ChannelVoice interface to the voice engine: most overrides forward to a free function
 * of the same name, the others store a setting in a variable shared with the engine. The object
 * keeps no state of its own. Video packets take another path, through a sink pointer that
 * setVideoPacketSink can swap while packets arrive.
 */
#include "voip_client/engine_channel_voice.h"

#include <atomic>

#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_playback.h"
#include "voip_client/voice_send.h"

namespace {

std::atomic<VideoPacketSink> videoSink{nullptr};

class EngineChannelVoice : public ChannelVoice {
 public:
  int32_t voiceStart(const std::string& playbackDevice, const std::string& captureDevice,
                     bool keepThreads) override {
    // The leading :: matters: without it the name finds this member, the C strings convert back to
    // std::string, and the call recurses without end.
    return ::voiceStart(playbackDevice.c_str(), captureDevice.c_str(), keepThreads);
  }
  void voiceStop(bool keepThreads) override { ::voiceStop(keepThreads); }
  int32_t setCaptureEnabled(bool on) override { return ::setCaptureEnabled(on); }
  void setPlaybackEnabled(bool on) override { ::setPlaybackEnabled(on); }
  void setVolumes(float playback, float capture) override {
    playbackVolume = playback;
    captureVolume = capture;
  }
  void setCaptureSend(bool installed) override {
    captureSendCallback = installed ? &sendVoiceFrame : nullptr;
  }
  uint32_t clientVoiceVersion() override { return CLIENT_VOICE_VERSION.load(); }
  void setPerSpeakerStreams(bool on) override {
    if (on) {
      // An atomic read-modify-write touches this one bit, so a change another thread makes to a
      // different flag is not lost.
      voiceFlags.fetch_or(VOICE_FLAG_PER_SPEAKER);
    } else {
      voiceFlags.fetch_and(~VOICE_FLAG_PER_SPEAKER);
    }
  }
  void setLinkIds(int32_t senderId, int32_t channelId) override {
    voiceSenderId = senderId;
    voiceChannelId = channelId;
  }
  void setKeepAliveNow(bool now) override { keepAliveNow = now; }
  void voiceConnect(const std::string& host, uint16_t port) override {
    ::voiceConnect(host.c_str(), port);
  }
  void voiceDisconnect() override { ::voiceDisconnect(); }
  void routeVoicePacket(int64_t timestamp, int32_t sender, int32_t value, int32_t length,
                        const uint8_t* data) override {
    ::routeVoicePacket(timestamp, sender, value, length, data);
  }
  void onVideoPacket(uint64_t time, int32_t sender, uint32_t flags, uint32_t length,
                     const uint8_t* data) override {
    // Loaded once into a local, so clearing the sink between the test and the call cannot lead to
    // a call through null.
    if (VideoPacketSink sink = videoSink.load()) sink(time, sender, flags, length, data);
  }
};

}  // namespace

void setVideoPacketSink(VideoPacketSink sink) {
  videoSink = sink;
}

ChannelVoice& engineChannelVoice() {
  static EngineChannelVoice voice;
  return voice;
}
