// A screen share between two members of one room on a development server,
// in one process: Ann shares, Bob watches. Each has their own instance of
// the client library and channel client; Ann's capture thread sends over
// her voice-cast connection, the server relays, Bob's session poll hands the
// chunks to his channel client and on to the screen-share receiver. Used by
// the end-to-end test and the benchmark.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/voip_client/channel_devserver_fixture.h"
#include "voip_client/frame_handoff.h"
#include "voip_client/screen_capture.h"
#include "voip_client/share_host.h"
#include "voip_client/video_decoder.h"

namespace share_room {

using channel_test::ChannelMember;
using channel_test::FakeVoice;

// Bob's voice engine stands in for the program's: video chunks go to the
// screen-share receiver, as the session thread's handler hands them over.
class SharingVoice : public FakeVoice {
 public:
  void onVideoPacket(uint64_t time, int32_t sender, uint32_t flags, uint32_t length,
                     const uint8_t* data) override {
    ::onVideoPacket(time, sender, flags, length, data);
  }
};

using Sharer = ChannelMember<FakeVoice>;
using Watcher = ChannelMember<SharingVoice>;

// The process plays both ends: the sending side is Ann's (her instance, her
// channel ids), the receiving side Bob's (his member table, his room's rate).
// Ann's own preview goes to an id of its own, so that it is not taken for
// what Bob decodes.
class TwoEndedHost : public ShareHost {
 public:
  static constexpr int32_t kPreviewId = 99999;

  TwoEndedHost(Sharer& ann, Watcher& bob) : ann_(ann), bob_(bob) { setShareHost(this); }
  ~TwoEndedHost() override { setShareHost(nullptr); }

  int64_t nowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t wallClockMs() override { return nowMs(); }
  int32_t roomShareDimension() override {
    return ann_.transport.on([] { return qv_get_int(QV_WORLD_VOIPCAST_DIMENSION); });
  }
  int32_t roomShareFps() override {
    return ann_.transport.on([] { return qv_get_int(QV_WORLD_VOIPCAST_FPS); });
  }
  bool tryRoomShareFps(int32_t& fps) override {
    std::unique_lock lock(qv_api_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    fps = bob_.transport.on([] { return qv_get_int(QV_WORLD_VOIPCAST_FPS); });
    return true;
  }
  bool voipcastConnected() override { return ann_.transport.voipcastConnected(); }
  int32_t voipcastQueueDepth() override {
    return ann_.transport.on([] {
      std::lock_guard socket(qv_current_instance->voipcast.mutex());
      return qv_current_instance->voipcast.queueLength();
    });
  }
  int32_t sessionNumber() override { return kPreviewId; }
  int32_t ownSessionId() override { return ann_.client.core().ownSessionId; }
  int32_t channelId() override { return ann_.client.core().channelId; }
  void refreshOwnTalk(int64_t) override { ann_.client.refreshOwnAudio(); }
  bool memberName(int32_t id, std::string& name) override {
    std::optional<std::string> found = bob_.client.members().nameOf(id);
    if (found) name = *found;
    return found.has_value();
  }
  int32_t sendChunks(const uint8_t* const blobs[4], const int32_t lengths[4]) override {
    return ann_.transport.on([&] {
      return qv_voip_data_send(blobs[0], lengths[0], blobs[1], lengths[1], blobs[2], lengths[2],
                               blobs[3], lengths[3]);
    });
  }

 private:
  Sharer& ann_;
  Watcher& bob_;
};

// Ann and Bob joined in Lobby, the host in place, the renderer attached and
// the library polled on its own thread.
class ShareRoomTest : public channel_test::ChannelDevServerTest {
 protected:
  void SetUp() override {
    ChannelDevServerTest::SetUp();
    if (HasFatalFailure()) return;
    a = LogIn("ann", "ann", "annpass");
    b = LogIn("bob", "bob", "bobpass");
    ASSERT_TRUE(a && b);
    annId = SessionOf(a);
    ann = std::make_unique<Sharer>(a, "ann");
    bob = std::make_unique<Watcher>(b, "bob");
    ann->client.channelStart();
    bob->client.channelStart();
    ASSERT_TRUE(Enter(a, "Lobby"));
    ASSERT_TRUE(Enter(b, "Lobby"));
    ASSERT_TRUE(PumpUntil([&] {
      return ann->Joined() && bob->Joined() && ann->client.core().memberCount == 2 &&
             bob->client.core().memberCount == 2;
    }));
    host = std::make_unique<TwoEndedHost>(*ann, *bob);
    attachFrameConsumer(kFrameOrderRgba);
    takePendingFrames();
    StartSessionThread();
  }

  void TearDown() override {
    stopScreenCapture();
    StopSessionThread();
    destroyAllVideoDecoders();
    detachFrameConsumer();
    takePendingFrames();
    host.reset();
    if (ann) ann->client.channelStop();
    if (bob) bob->client.channelStop();
    ann.reset();
    bob.reset();
    ChannelDevServerTest::TearDown();
  }

  // Ann shares window (0: the screen) as a presentation with the room's
  // settings, as the main loop starts it. False when no encoder started.
  // The encoder's count is asked, not screenEncoderReady: the thread starts
  // with no source of its own, so for a window its first iteration restarts
  // the encoder, and the flag is clear for that restart's length (tens of ms)
  // just after the start returns.
  bool StartSharing(uint64_t window) {
    const int32_t dimension = host->roomShareDimension(), fps = host->roomShareFps();
    const uint64_t starts = screenShareCounters().encoderStarts.load();
    return startScreenCapture(SHARE_PRESENTATION, window, dimension, fps) &&
           screenShareCounters().encoderStarts.load() > starts;
  }

  // Waits until at least count new frames for id were posted, keeping the
  // newest. False on time-out.
  bool Frames(int32_t id, int count, std::unique_ptr<FrameSlot>& newest, int ms = 30000) {
    int seen = 0;
    return WaitFor(
        [&] {
          PendingFrameMap frames = takePendingFrames();
          if (frames.count(id) != 0) {
            newest = std::move(frames.at(id));
            ++seen;
          }
          return seen >= count;
        },
        ms);
  }

  ClientInstance *a = nullptr, *b = nullptr;
  int32_t annId = 0;
  std::unique_ptr<Sharer> ann;
  std::unique_ptr<Watcher> bob;
  std::unique_ptr<TwoEndedHost> host;
};

}  // namespace share_room
