// The channel's view of this process's voice engine and voice link
// (voice_engine.h, voice_link.h): what channelClient() uses by default.
//
// Voice relayed over the channel connection goes to the voice path's
// speaker queues (voice_playback.h), the capture path sends through
// sendVoiceFrame (voice_send.h), and video chunks go to the screen-share
// receiver (video_decoder.h).
#include "voip_client/channel_voice.h"

#include "voip_client/video_decoder.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_playback.h"
#include "voip_client/voice_send.h"

namespace {

class EngineChannelVoice : public ChannelVoice {
 public:
  int32_t voiceStart(const std::string& playbackDevice, const std::string& captureDevice,
                     bool keepThreads) override {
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
  uint32_t clientVoiceVersion() override { return CLIENT_VOICE_VERSION; }
  void setPerSpeakerStreams(bool on) override {
    if (on) {
      voiceFlags |= VOICE_FLAG_PER_SPEAKER;
    } else {
      voiceFlags &= ~VOICE_FLAG_PER_SPEAKER;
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
    ::onVideoPacket(time, sender, flags, length, data);
  }
};

}  // namespace

ChannelVoice& engineChannelVoice() {
  static EngineChannelVoice voice;
  return voice;
}
