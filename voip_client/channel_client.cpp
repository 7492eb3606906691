// Sections: clock, construction, lifecycle, send, receive, join, link and
// tick, process-wide client. The talk steps are in talk_control.cpp, the
// list parsers in channel_lists.cpp.
#include "voip_client/channel_client.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "client/qv_api.h"

using channel_wire::ChannelMessage;
using channel_wire::magnitude;

namespace {

// ===== clock =====

class ChannelMonotonicClock : public ClientClock {
 public:
  // Derived from NowMillis, so the added millisecond counts: 1999 ms on the steady clock becomes
  // 2000 and reads as 2 s.
  int64_t NowSeconds() override { return NowMillis() / 1000; }
  // +1 so that 0 always means "never".
  int64_t NowMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
  }
  // Returns at once, so a caller that needs a real pause can't get it from this clock.
  void SleepMillis(int32_t) override {}
};

ClientClock& monotonicClock() {
  static ChannelMonotonicClock clock;
  return clock;
}

// Compares names without regard to ASCII case. Bytes outside A to Z must match exactly, and a
// differing length decides at once: "Lobby" equals "lobby" but not "lobby ".
bool sameRoom(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// ===== construction =====

ChannelClient::ChannelClient(ChannelTransport& transport, ChannelVoice& voice, ChannelHost host,
                             ClientClock* clock)
    : m_transport(transport),
      m_voice(&voice),
      m_host(std::move(host)),
      m_clock(clock != nullptr ? clock : &monotonicClock()) {}

void ChannelClient::setHost(ChannelHost host) {
  m_host = std::move(host);
}

void ChannelClient::setVoice(ChannelVoice& voice) {
  m_voice = &voice;
}

int64_t ChannelClient::nowMs() const {
  return m_clock->NowMillis();
}

// ===== lifecycle =====

int32_t ChannelClient::channelStart() {
  // Makes a restart possible: the old session thread and engine are gone before new ones start.
  // The session hook runs even when the client was not started.
  channelStop();
  // The room name is set before the session thread starts, so the thread finds it in place.
  if (m_host.setCurrentRoomName) m_host.setCurrentRoomName(kDefaultRoom);
  if (m_host.startSessionThread) m_host.startSessionThread();
  m_voices.clearFlagsAndTalkModes();
  m_core.joinParameter = kJoinParameter;
  m_voice->setCaptureSend(true);
  const ChannelSettings settings = m_host.settings ? m_host.settings() : ChannelSettings{};
  const int32_t result =
      m_voice->voiceStart(settings.playbackDevice, settings.captureDevice, false);
  m_voice->setVolumes(settings.playbackLevel, settings.captureLevel);
  // Set whatever voiceStart returned. Otherwise channelTick would call channelStart again on the
  // next frame, and a later channelStop would skip the engine.
  m_core.started = true;
  return result;
}

void ChannelClient::channelStop() {
  // The session (thread, library, session state) goes first: nothing is
  // received once the link and the engine go.
  if (m_host.stopSessionThread) m_host.stopSessionThread();
  // The exchange lets one caller per start do the teardown. A repeated stop runs the session hook
  // again and nothing more.
  if (m_core.started.exchange(false)) {
    takeLinkDown();
    m_voice->setLinkIds(0, 0);
    m_voice->setKeepAliveNow(true);
    m_voice->setCaptureSend(false);
    m_voice->voiceStop(false);
    m_core.state = CHANNEL_STOPPED;
  }
}

// ===== send =====

int32_t ChannelClient::sendChannelMessage(uint8_t kind, int32_t code, int32_t id, int32_t value,
                                          uint32_t length, const void* payload) {
  if (length > channel_wire::kMaxPayload || (length > 0 && payload == nullptr)) return -2;
  if (!m_core.started) return -2;
  // Held until sendData has returned, because the header and payload are assembled in the one
  // shared buffer.
  std::lock_guard api(qv_api_mutex());
  // Allocated by the first message and then reused. It is sized for the largest message, so the
  // length check above is what keeps the copy inside it.
  if (!m_sendBuffer) m_sendBuffer = std::make_unique<uint8_t[]>(channel_wire::kMaxMessage);
  uint8_t* buffer = m_sendBuffer.get();
  channel_wire::encodeHeader(buffer, kind, code, id, value, length);
  if (length > 0) std::memcpy(buffer + channel_wire::kHeaderSize, payload, length);
  const int32_t total = static_cast<int32_t>(channel_wire::kHeaderSize + length);
  const int32_t reason = m_transport.sendData(buffer, total);
  // A success is the exact byte count, which callers compare against: a message without payload
  // gives 20, one with 5 payload bytes gives 25. Failures come out negative and can't be mistaken
  // for a length.
  return reason == 0 ? total : -magnitude(reason);
}

int32_t ChannelClient::sendControl(uint8_t kind, int32_t code, int32_t id, int32_t value) {
  return sendChannelMessage(kind, code, id, value, 0, nullptr);
}

int32_t ChannelClient::sendControl(uint8_t kind, int32_t code, int32_t id, int32_t value,
                                   std::string_view payload) {
  return sendChannelMessage(kind, code, id, value, static_cast<uint32_t>(payload.size()),
                            payload.data());
}

// ===== receive =====

void ChannelClient::onChannelData() {
  std::lock_guard api(qv_api_mutex());
  std::vector<uint8_t> blob;
  if (!m_transport.receivedData(blob)) return;
  handleChannelData(blob);
}

void ChannelClient::handleChannelData(std::span<const uint8_t> blob) {
  // onChannelData already holds this mutex when it calls here, and the steps below take it again
  // when they send, so it has to be recursive.
  std::lock_guard api(qv_api_mutex());
  ChannelMessage m;
  if (channel_wire::decode(blob, m) != channel_wire::DecodeResult::Ok) return;
  // Views the payload in place. A parser that wants to keep part of the text after this call must
  // copy it.
  const std::string_view text(reinterpret_cast<const char*>(m.payload.data()), m.payload.size());
  switch (m.kind) {
    case CH_KIND_VOICE_DATA:
      onVoiceData(m);
      return;
    case CH_KIND_VIDEO_CHUNK:
      onVideoChunk(m);
      return;
    case CH_KIND_ROOM_LIST_UPDATE:
    case CH_KIND_ROOM_LIST:
      // 0x40 alone keeps all remote voice in one stream.
      m_voice->setPerSpeakerStreams((m.code & ~0x40) != 0);
      parseRoomList(text, m.kind);
      return;
    case CH_KIND_MEMBERS_LEFT:
    case CH_KIND_MEMBERS_UPDATE:
    case CH_KIND_MEMBER_LIST:
      parseMemberList(text, m.kind);
      return;
    case CH_KIND_JOIN_PARAM:
      // Kept for the next join message. channelStart puts it back to kJoinParameter.
      m_core.joinParameter = m.code;
      return;
    case CH_KIND_SESSION_INFO:
      onSessionInfo(m);
      return;
    case CH_KIND_PEER_CONTROL:
      onPeerControl(m);
      return;
    case CH_KIND_SERVER_REPLY:
      // Acceptance starts the join sequence. Other reply codes concern talk requests or errors and
      // leave the join alone.
      if (m.code == CH_CODE_ACCEPTED) {
        onJoinAccepted(m);
      } else {
        onServerReply(m);
      }
      return;
    case CH_KIND_SERVER_STATUS:
      onServerStatus(m);
      return;
    default:
      return;  // kinds 1 and 19 are ours to send; others are unknown
  }
}

// The common gate for voice and video: the channel must be joined with at least one other member,
// and the sender must be a valid member id that is not muted here.
bool ChannelClient::acceptsMediaFrom(int32_t sender) const {
  return m_core.state == CHANNEL_JOINED && m_core.memberCount >= 2 &&
         channel_wire::isMemberId(sender) && (m_voices.flags(sender) & VOICE_USER_MUTED) == 0;
}

void ChannelClient::onVoiceData(const ChannelMessage& m) {
  if (!acceptsMediaFrom(m.id)) return;
  // Comes before routing, because routeVoicePacket is given the arrival time that this call
  // stores.
  noteRemoteAudio();
  m_voice->setPlaybackEnabled(true);
  m_voice->routeVoicePacket(m_talk.lastRemoteAudioMs, m.id, m.code,
                            static_cast<int32_t>(m.payload.size()), m.payload.data());
}

void ChannelClient::onVideoChunk(const ChannelMessage& m) {
  constexpr size_t kTimestamp = 8;
  // The payload starts with an 8-byte little-endian timestamp, and the rest is the video data. A
  // 1208-byte payload passes on 1200 bytes; one of exactly 8 passes on a length of 0.
  if (m.payload.size() < kTimestamp || !acceptsMediaFrom(m.id)) return;
  m_voice->onVideoPacket(LoadLe64(m.payload.data()), m.id, static_cast<uint32_t>(m.code),
                         static_cast<uint32_t>(m.payload.size() - kTimestamp),
                         m.payload.data() + kTimestamp);
}

void ChannelClient::onSessionInfo(const ChannelMessage& m) {
  // Session info for another session number is dropped before it can change the own id, the rights
  // or the channel.
  if (m.value != m_transport.sessionNumber()) return;
  m_core.ownSessionId = m.value;
  m_talk.talkPermissions = m.code;
  setChannelId(magnitude(m.id));
  // A new room starts the talk choice afresh; the whole name counts.
  const std::string room = m_host.currentRoomName ? m_host.currentRoomName() : std::string();
  // m_infoRoom starts empty, so the first info for a named room resets the talk choice too. A
  // change of letter case alone does not.
  if (!sameRoom(room, m_infoRoom)) {
    m_talk.resumeFloor = false;
    m_talk.talkMode = TALK_NONE;
    m_talk.roomCapabilities = 0;
  }
  m_infoRoom = room;
}

// ===== join =====

void ChannelClient::onJoinAccepted(const ChannelMessage& m) {
  // The accepted reply carries the rights in id, while the session info carries them in code. They
  // and the own session id are stored even if the client is not started.
  m_talk.talkPermissions = m.id;
  const int32_t own = m_transport.sessionNumber();
  m_core.ownSessionId = own;
  if (!m_core.started) return;

  constexpr int32_t kHeaderOnly = static_cast<int32_t>(channel_wire::kHeaderSize);
  // The version goes out before the join. If either message is not sent in full, the sequence ends
  // here and the channel state stays as it was.
  if (sendControl(CH_KIND_CLIENT_VERSION, static_cast<int32_t>(m_voice->clientVoiceVersion()), own,
                  0) != kHeaderOnly) {
    return;
  }
  std::string name = m_host.ownName ? m_host.ownName() : std::string();
  name.push_back('\0');  // sent with its terminator
  // The terminator counts in the expected total: the name "Anna" is 5 payload bytes, so the send
  // must return 25.
  if (sendControl(CH_KIND_JOIN, m_core.joinParameter, own, minusChannel(), name) !=
      kHeaderOnly + static_cast<int32_t>(name.size())) {
    return;
  }
  if (m_core.state == CHANNEL_IDLE && m_transport.voipcastPort() != 0 &&
      !m_transport.voipcastHost().empty() && m_transport.voipcastConnected()) {
    m_transport.sendVoipRights();
  }
  // linkStep runs in this state. A channelTick that sees it calls linkStep as well, which then
  // waits for qv_api_mutex.
  m_core.state = CHANNEL_JOINING;
  linkStep();
  m_talk.talkModeStale = true;
  m_core.state = CHANNEL_JOINED;
  m_linkSender = own;
  m_voice->setLinkIds(own, m_core.channelId);
  m_voice->setKeepAliveNow(true);
}

// ===== link and tick =====

void ChannelClient::linkStep() {
  std::lock_guard api(qv_api_mutex());
  const int32_t port = m_transport.voipcastPort();
  const std::string host = m_transport.voipcastHost();
  // The link needs a port, a host and a live voice-cast connection. If one is missing, a link that
  // was up is taken down, so calling this again brings the link in line with the current server.
  if (port != 0 && !host.empty() && m_transport.voipcastConnected()) {
    const int32_t own = m_core.ownSessionId;
    m_linkSender = own;
    // The ids and the keep-alive request are set before connecting, so the link has its sender and
    // channel from the start.
    m_voice->setLinkIds(own, m_core.channelId);
    m_voice->setKeepAliveNow(true);
    m_voice->voiceConnect(host, static_cast<uint16_t>(port));
  } else {
    takeLinkDown();
  }
}

void ChannelClient::takeLinkDown() {
  // Cleared first, so that setChannelId stops handing new ids to a link that is going down.
  m_linkSender = 0;
  m_voice->setLinkIds(0, 0);
  m_voice->setKeepAliveNow(false);
  m_voice->voiceDisconnect();
}

void ChannelClient::setChannelId(int32_t id) {
  m_core.channelId = id;
  // Receivers filter datagrams on the channel: follow every move while the
  // link is up (not the 0 of an own broadcast, which is a send target only).
  const int32_t sender = m_linkSender;
  if (sender >= 1 && id != 0) m_voice->setLinkIds(sender, id);
}

void ChannelClient::channelTick() {
  if (!m_core.started) {
    channelStart();
    return;
  }
  // A join still in progress gets another link attempt, and the talk timeouts wait for a later
  // tick.
  if (m_core.state == CHANNEL_JOINING) {
    linkStep();
    return;
  }
  const int64_t now = nowMs();
  const int64_t lastOwn = m_talk.lastOwnAudioMs;
  // A first check without the lock, so frames with nothing to release don't wait for qv_api_mutex.
  // The comparison is strict: with the last frame at 10000 and a limit of 1500, the release comes
  // at 11501, not 11500.
  if (lastOwn != 0 && now - lastOwn > talk::kTalkReleaseMs) {
    std::lock_guard api(qv_api_mutex());
    int64_t expected = m_talk.lastOwnAudioMs;
    // A frame that came meanwhile keeps the spell; one that comes after
    // the exchange announces it again, and its announcement waits for this
    // release to be sent, so the start follows the stop.
    if (expected != 0 && now - expected > talk::kTalkReleaseMs &&
        m_talk.lastOwnAudioMs.compare_exchange_strong(expected, 0)) {
      releaseOwnTalk();
      if (m_talk.talkMode == TALK_PRIVATE && m_talk.privateTalkTarget < 1) return;
    }
  }
  // The remote indicator has the same time limit but sends nothing: it is purely local state.
  if (m_talk.remoteTalking && now - m_talk.lastRemoteAudioMs > talk::kTalkReleaseMs) {
    m_talk.remoteTalking = false;
    m_talk.lastRemoteAudioMs = 0;
  }
}

// Sends the stop message that fits the talk mode. A private stop names the target member in value,
// while the floor and default stops name the negated channel, and a broadcast stop sends 0. A
// private talk without a target returns early, sending nothing and leaving the voice state
// untouched.
void ChannelClient::releaseOwnTalk() {
  const int32_t own = m_core.ownSessionId;
  const int32_t mode = m_talk.talkMode;
  switch (mode) {
    case TALK_BROADCAST:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_STOP, own, 0);
      break;
    case TALK_FLOOR:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_RELEASE, own, minusChannel());
      break;
    case TALK_PRIVATE: {
      const int32_t target = m_talk.privateTalkTarget;
      if (target < 1) return;
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_STOP, own, target);
      break;
    }
    default:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_STOP, own, minusChannel());
      break;
  }
  // A private call outlasts a single talk spell, so its state goes back to private rather than
  // idle.
  setUserVoiceState(own, mode == TALK_PRIVATE ? VOICE_STATE_PRIVATE : VOICE_STATE_IDLE);
}

void ChannelClient::noteRemoteAudio() {
  // Each arrival renews the time, so channelTick ends the indicator only after a full pause in the
  // remote voice.
  m_talk.remoteTalking = true;
  m_talk.lastRemoteAudioMs = nowMs();
}

void ChannelClient::refreshOwnAudio() {
  // Only a spell in progress: starting one is the announcement's job, and a
  // time set here would keep the next frame from announcing it.
  const int64_t now = nowMs();
  int64_t last = m_talk.lastOwnAudioMs;
  // A failed exchange reloads last. If channelTick has released the spell meanwhile, last becomes
  // 0 and the loop ends without reviving it; if a voice frame renewed the time, the exchange is
  // tried again.
  while (last != 0 && !m_talk.lastOwnAudioMs.compare_exchange_weak(last, now)) {
  }
}

// ===== process-wide client =====

ChannelClient& channelClient() {
  // Never destroyed: threads of the voice engine may still send while the
  // process exits, and the send lock must outlive them.
  static ChannelClient* client = new ChannelClient(clientLibraryTransport(), engineChannelVoice());
  return *client;
}

void setChannelHost(ChannelHost host) {
  channelClient().setHost(std::move(host));
}

void setChannelVoice(ChannelVoice& voice) {
  channelClient().setVoice(voice);
}

// Like the other free functions here, it forwards to the process-wide client, and the first of
// them to be called builds it.
int32_t channelStart() {
  return channelClient().channelStart();
}

void channelStop() {
  channelClient().channelStop();
}

void channelTick() {
  channelClient().channelTick();
}

void onChannelData() {
  channelClient().onChannelData();
}

int32_t sendChannelMessage(uint8_t kind, int32_t code, int32_t id, int32_t value, uint32_t length,
                           const void* payload) {
  return channelClient().sendChannelMessage(kind, code, id, value, length, payload);
}

void startTalking() {
  channelClient().startTalking();
}

void stopTalking() {
  channelClient().stopTalking();
}

void muteChannelUser(int32_t id) {
  channelClient().muteChannelUser(id);
}

void unmuteChannelUser(int32_t id) {
  channelClient().unmuteChannelUser(id);
}

int64_t nowMs() {
  // Reads the monotonic clock directly. channelClient() is built without a clock of its own, so
  // its times and these can be compared; a client with an injected clock may differ.
  return monotonicClock().NowMillis();
}
