// ChannelClient: the collab channel client. Its messages travel inside
// MSG_CHANNEL_DATA (channel_message.h); it joins the room's channel when the
// channel server accepts the client, keeps the talk state and the room and
// member tables, and starts and stops the session thread and the voice
// engine with the program.
//
// Sections:
//   states                 channelState values, the state words
//   ChannelClient          lifecycle, send, receive, talk, lists, readers
//   process-wide client    channelClient() and the free functions the
//                          program, the session and the voice path call
//
// Threads:
//   session thread         onChannelData and all it runs (the join, the
//                          receipt steps, the list parsers), inside qv_poll
//                          with qv_api_mutex held
//   user-interface thread  channelStart, channelStop, channelTick, the talk
//                          and mute controls; reads the tables every frame
//   "voiceCapture"         announceTalkSpell (first step of each frame)
//   "voicePlayBack"        noteRemoteAudio; reads channelState and the
//                          member count
//
// Locks: qv_api_mutex, then one leaf lock of a table (RoomTables,
// ChannelMembers, MemberVoiceTables) around nothing else. Every step that
// changes the talk state holds qv_api_mutex, the controls of the
// user-interface thread included, so they never interleave with the
// session thread's receipt steps; the state words are atomics, so readers
// need no lock. The one send buffer is guarded by qv_api_mutex too (the
// channel send lock): every sender holds it until the library has sent,
// and it lives for the process, so a stop never takes it from a sender. A
// lock of its own would add nothing but a cycle, since handlers run while
// the poll holds a connection's socket mutex, which every send takes after
// it. channelStart and channelStop join the session thread: never call
// them on it, nor with qv_api_mutex held.
//
// Time: nowMs, monotonic milliseconds (never 0, which stands for "no talk
// spell"), from an injectable clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "client/clock.h"
#include "voip_client/channel_host.h"
#include "voip_client/channel_message.h"
#include "voip_client/channel_transport.h"
#include "voip_client/channel_voice.h"
#include "voip_client/member_list.h"
#include "voip_client/room_list.h"
#include "voip_client/talk_control.h"

// ===== states =====

enum ChannelStateValue : int32_t {
  CHANNEL_STOPPED = -1,
  CHANNEL_IDLE = 0,
  CHANNEL_JOINING = 1,  // only inside the join sequence
  CHANNEL_JOINED = 2,
};

// The own talk state (3 of its words, talkMode, talkPermissions and
// roomCapabilities, decide what the talk controls do).
struct ChannelTalkState {
  std::atomic<int32_t> talkMode{TALK_NONE};
  std::atomic<int32_t> talkPermissions{0};
  std::atomic<int32_t> roomCapabilities{0};
  std::atomic<bool> ownTalking{false};
  // nowMs of the last own voice frame; 0: no talk spell in progress.
  std::atomic<int64_t> lastOwnAudioMs{0};
  std::atomic<int32_t> floorHolderId{0};
  std::atomic<int32_t> broadcasterId{0};
  std::atomic<int32_t> privatePeerId{0};
  // Where the own private talk goes; outlives the call.
  std::atomic<int32_t> privateTalkTarget{0};
  // channelId kept during an own broadcast.
  std::atomic<int32_t> savedChannelId{1};
  std::atomic<bool> holdsFloor{false};
  std::atomic<bool> resumeFloor{false};
  // The next record of the own room chooses the talk mode again.
  std::atomic<bool> talkModeStale{false};
  std::atomic<bool> remoteTalking{false};
  std::atomic<int64_t> lastRemoteAudioMs{0};
};

struct ChannelCoreState {
  std::atomic<bool> started{false};
  std::atomic<int32_t> state{CHANNEL_IDLE};
  std::atomic<int32_t> memberCount{0};
  std::atomic<int32_t> ownSessionId{0};
  // Kept positive; sent negated. 0 only during an own broadcast.
  std::atomic<int32_t> channelId{1};
  std::atomic<int32_t> joinParameter{0};
};

// ===== ChannelClient =====

class ChannelClient {
 public:
  static constexpr const char* kDefaultRoom = "RARidivur";
  static constexpr int32_t kJoinParameter = 64;

  // clock null: the monotonic clock. transport, voice and clock outlive the
  // client.
  ChannelClient(ChannelTransport& transport, ChannelVoice& voice, ChannelHost host = {},
                ClientClock* clock = nullptr);
  ChannelClient(const ChannelClient&) = delete;
  ChannelClient& operator=(const ChannelClient&) = delete;

  // Before any thread uses the client.
  void setHost(ChannelHost host);
  void setVoice(ChannelVoice& voice);

  // ---- lifecycle (user-interface thread) -------------------------------------
  // (Re)starts: channelStop, default room, session thread, voice engine;
  // returns what voiceStart returned.
  int32_t channelStart();
  // Stops the session (the host's stopSessionThread: thread, library and
  // session state), then the voice link and the engine. Harmless when
  // repeated.
  void channelStop();
  // Per frame: starts a client that is not started, releases the own talk
  // spell 1500 ms after its last frame, ends the remote talk indicator.
  void channelTick();

  // ---- send ----------------------------------------------------------------------
  // The total length (length + 20) when sent; -2 for a payload over 64980
  // bytes (or a null one) and while the client is not started; else minus
  // the library's reason (-439 without a voice-cast connection).
  int32_t sendChannelMessage(uint8_t kind, int32_t code, int32_t id, int32_t value, uint32_t length,
                             const void* payload);

  // ---- receive (session thread) --------------------------------------------------
  // The QV_EVENT_VOIP_DATA handler's work: QV_VOIP_DATA of the current
  // instance, read under qv_api_mutex, then handleChannelData.
  void onChannelData();
  // Checks one received blob (channel_wire::decode) and dispatches it by
  // kind; drops, silently, what is malformed and what no step handles.
  void handleChannelData(std::span<const uint8_t> blob);

  // ---- talk ------------------------------------------------------------------------
  // talkMode after the request (talk_control.h), for the current rights.
  void chooseTalkMode(int32_t requested);
  void startTalking();
  void stopTalking();
  void setUserVoiceState(int32_t id, int32_t state);
  void muteChannelUser(int32_t id);
  void unmuteChannelUser(int32_t id);
  // The first step of each own voice frame ("voiceCapture"): the datagram
  // target of the current mode, announcing the talk spell when none is in
  // progress. False when a private talk has no target: drop the frame.
  bool announceTalkSpell(int32_t& target);
  // Remote voice arrived ("voicePlayBack").
  void noteRemoteAudio();
  // The screen share keeps a talk spell in progress alive while it shares
  // (no spell: nothing).
  void refreshOwnAudio();

  // ---- lists (session thread) -------------------------------------------------------
  void parseRoomList(std::string_view payload, uint8_t kind);
  void parseMemberList(std::string_view payload, uint8_t kind);

  // ---- readers (any thread) ------------------------------------------------------------
  const ChannelCoreState& core() const { return m_core; }
  const ChannelTalkState& talk() const { return m_talk; }
  const RoomTables& rooms() const { return m_rooms; }
  const ChannelMembers& members() const { return m_members; }
  const MemberVoiceTables& voices() const { return m_voices; }
  int64_t nowMs() const;

 private:
  // ---- channel_client.cpp ----
  // Sends a message without payload; the result as sendChannelMessage's.
  int32_t sendControl(uint8_t kind, int32_t code, int32_t id, int32_t value);
  int32_t sendControl(uint8_t kind, int32_t code, int32_t id, int32_t value,
                      std::string_view payload);
  void onJoinAccepted(const channel_wire::ChannelMessage& m);
  void onSessionInfo(const channel_wire::ChannelMessage& m);
  void onVoiceData(const channel_wire::ChannelMessage& m);
  void onVideoChunk(const channel_wire::ChannelMessage& m);
  bool acceptsMediaFrom(int32_t sender) const;
  // Brings the voice datagram link up or down for the current server.
  void linkStep();
  void takeLinkDown();
  // channelId := id, and the link follows while it is up.
  void setChannelId(int32_t id);
  void releaseOwnTalk();

  // ---- talk_control.cpp ----
  int32_t minusChannel() const;
  void sendStopCode(int32_t mode);
  void pickTalkMode(TalkPreference list);
  void onPeerControl(const channel_wire::ChannelMessage& m);
  void onServerReply(const channel_wire::ChannelMessage& m);
  void onServerStatus(const channel_wire::ChannelMessage& m);
  void ownTalkRefused();

  // ---- channel_lists.cpp ----
  void applyOwnRoom(int32_t flags);

  ChannelTransport& m_transport;
  ChannelVoice* m_voice;
  ChannelHost m_host;
  ClientClock* m_clock;

  ChannelCoreState m_core;
  ChannelTalkState m_talk;
  RoomTables m_rooms;
  ChannelMembers m_members;
  MemberVoiceTables m_voices;
  // The voiceSenderId the link was given; 0 while it is down.
  std::atomic<int32_t> m_linkSender{0};
  // The room of the last session info (session thread, qv_api_mutex held).
  std::string m_infoRoom;

  // Every outgoing message is assembled here (qv_api_mutex).
  std::unique_ptr<uint8_t[]> m_sendBuffer;
};

// ===== process-wide client =====

// The program's channel client: the client library's transport, the
// process's voice engine (another one through setChannelVoice), the hooks
// registered with setChannelHost. Built on first use, never destroyed.
ChannelClient& channelClient();
// At program start, before any thread.
void setChannelHost(ChannelHost host);
void setChannelVoice(ChannelVoice& voice);

int32_t channelStart();
void channelStop();
void channelTick();
// The handler of QV_EVENT_VOIP_DATA.
void onChannelData();
int32_t sendChannelMessage(uint8_t kind, int32_t code, int32_t id, int32_t value, uint32_t length,
                           const void* payload);
void startTalking();
void stopTalking();
void muteChannelUser(int32_t id);
void unmuteChannelUser(int32_t id);
// Monotonic milliseconds, never 0.
int64_t nowMs();
