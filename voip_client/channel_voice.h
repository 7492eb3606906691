// ChannelVoice: what the channel client asks of the voice engine, the voice
// datagram link and the screen-share receiver.
//
// The channel reaches them only through this interface, so that its tests
// run with fakes and without audio devices. engineChannelVoice() is the
// process's voice engine.
//
// Threads: the engine calls come from the user-interface thread (start,
// stop, talk controls) and the session thread (receipt steps, received
// media, the join); an implementation is safe from both.
#pragma once

#include <cstdint>
#include <string>

class ChannelVoice {
 public:
  virtual ~ChannelVoice() = default;

  // ---- engine ----------------------------------------------------------------
  // voiceStart: 0, or -1 when playback cannot be opened or a voice thread
  // cannot start.
  virtual int32_t voiceStart(const std::string& playbackDevice, const std::string& captureDevice,
                             bool keepThreads) = 0;
  virtual void voiceStop(bool keepThreads) = 0;
  // 0 when capture runs; negative when it cannot (-4 engine stopped, -104
  // no capture device). Off always gives 0.
  virtual int32_t setCaptureEnabled(bool on) = 0;
  // Nothing while no playback device is open.
  virtual void setPlaybackEnabled(bool on) = 0;
  // playbackVolume and captureVolume.
  virtual void setVolumes(float playback, float capture) = 0;
  // Installs (or removes) the channel's voice-frame sender as the capture
  // path's send callback.
  virtual void setCaptureSend(bool installed) = 0;
  // CLIENT_VOICE_VERSION, packed from the engine's version text.
  virtual uint32_t clientVoiceVersion() = 0;
  // Bit 0x10 of voiceFlags: one playback stream per remote speaker.
  virtual void setPerSpeakerStreams(bool on) = 0;

  // ---- voice datagram link ------------------------------------------------------
  // voiceSenderId and voiceChannelId; 0 and 0 when the link is down.
  virtual void setLinkIds(int32_t senderId, int32_t channelId) = 0;
  virtual void setKeepAliveNow(bool now) = 0;
  // Brings the link up to host:port (a running link only sends a
  // keep-alive at once).
  virtual void voiceConnect(const std::string& host, uint16_t port) = 0;
  // Stops and joins the datagram worker when it runs; voiceLinkUp := false.
  virtual void voiceDisconnect() = 0;

  // ---- received media -----------------------------------------------------------
  // An Opus frame of sender relayed over the channel connection.
  virtual void routeVoicePacket(int64_t timestamp, int32_t sender, int32_t value, int32_t length,
                                const uint8_t* data) = 0;
  // One video chunk of sender's screen share (after its 8-byte timestamp).
  virtual void onVideoPacket(uint64_t time, int32_t sender, uint32_t flags, uint32_t length,
                             const uint8_t* data) = 0;
};

// The voice engine and link of this process.
ChannelVoice& engineChannelVoice();
