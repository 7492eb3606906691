#include "voip_client/channel_voice.h"

namespace {

class NullChannelVoice : public ChannelVoice {
 public:
  int32_t voiceStart(const std::string&, const std::string&, bool) override { return -1; }
  void voiceStop(bool) override {}
  int32_t setCaptureEnabled(bool on) override { return on ? -4 : 0; }
  void setPlaybackEnabled(bool) override {}
  void setVolumes(float, float) override {}
  void setCaptureSend(bool) override {}
  uint32_t clientVoiceVersion() override { return 0; }
  void setPerSpeakerStreams(bool) override {}
  void setLinkIds(int32_t, int32_t) override {}
  void setKeepAliveNow(bool) override {}
  void voiceConnect(const std::string&, uint16_t) override {}
  void voiceDisconnect() override {}
  void routeVoicePacket(int64_t, int32_t, int32_t, int32_t, const uint8_t*) override {}
  void onVideoPacket(uint64_t, int32_t, uint32_t, uint32_t, const uint8_t*) override {}
};

}  // namespace

ChannelVoice& nullChannelVoice() {
  static NullChannelVoice voice;
  return voice;
}
