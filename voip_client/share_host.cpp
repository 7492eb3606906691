// The client's ShareHost and the worker sleep.
#include "voip_client/share_host.h"

#include <sys/time.h>

#include <chrono>
#include <optional>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "voip_client/channel_client.h"

// ---- ShareWaker ---------------------------------------------------------------

void ShareWaker::sleepFor(int64_t ms) {
  if (ms <= 0) return;
  std::unique_lock lock(mutex_);
  // The predicate is tested before blocking, so a wake that came earlier ends the sleep at once,
  // and a spurious wakeup waits on until the deadline. The flag stays set, so later sleeps also
  // return at once until clearWake.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
}

void ShareWaker::wake() {
  {
    // Setting the flag under the mutex keeps a sleeper from missing the notify between its test of
    // the flag and its wait.
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void ShareWaker::clearWake() {
  std::lock_guard lock(mutex_);
  woken_ = false;
}

// ---- the client's host ----------------------------------------------------------

namespace {

class ClientShareHost final : public ShareHost {
 public:
  int64_t nowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  int64_t wallClockMs() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Widened before multiplying so the product is computed in 64 bits; 12 s and 345678 us give
    // 12345.
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  }

  int32_t roomShareDimension() override { return qv_get_int(QV_WORLD_VOIPCAST_DIMENSION); }
  int32_t roomShareFps() override { return qv_get_int(QV_WORLD_VOIPCAST_FPS); }

  bool tryRoomShareFps(int32_t& fps) override {
    std::unique_lock lock(qv_api_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    fps = qv_get_int(QV_WORLD_VOIPCAST_FPS);
    return true;
  }

  bool voipcastConnected() override { return qv_voipcast_connected() == 1; }

  int32_t voipcastQueueDepth() override {
    // The client lock comes first and is held while the instance is checked and used; the
    // connection's own lock nests inside it.
    std::lock_guard api(qv_api_mutex());
    ClientInstance* instance = qv_current_instance;
    if (instance == nullptr || instance->destroyed) return 0;
    std::lock_guard socket(instance->voipcast.mutex());
    return instance->voipcast.queueLength();
  }

  int32_t sessionNumber() override { return qv_session_number(); }

  int32_t ownSessionId() override { return channelClient().core().ownSessionId.load(); }
  int32_t channelId() override { return channelClient().core().channelId.load(); }
  void refreshOwnTalk(int64_t) override { channelClient().refreshOwnAudio(); }
  bool memberName(int32_t id, std::string& name) override {
    std::optional<std::string> found = channelClient().members().nameOf(id);
    if (!found) return false;
    name = std::move(*found);
    return true;
  }

  int32_t sendChunks(const uint8_t* const blobs[4], const int32_t lengths[4]) override {
    return qv_voip_data_send(blobs[0], lengths[0], blobs[1], lengths[1], blobs[2], lengths[2],
                             blobs[3], lengths[3]);
  }
};

// Null selects the built-in client host.
std::atomic<ShareHost*> installedHost{nullptr};

}  // namespace

ShareHost& shareHost() {
  // Built once, on the first call, even when another host is installed; the language makes that
  // initialisation thread-safe.
  static ClientShareHost client;
  ShareHost* host = installedHost.load();
  return host != nullptr ? *host : client;
}

// Only the pointer is stored, so the caller keeps ownership and the host must outlive its use. A
// reference obtained from shareHost earlier still points to the previous host.
void setShareHost(ShareHost* host) {
  installedHost.store(host);
}
