// The user list panel's and the footer's CPU per frame under a Dear ImGui
// context without a display, beside a bare frame of the same size (the
// baseline): the member grid with 4 to 400 members (one in four talking,
// two of them sharing screens as presentations), the Presentations window,
// the texture scan and the footer. Cells out of view draw nothing and make
// no window, so a long list costs little more than the cells that fit the
// window (twelve at 1200 x 680 with the side panel folded) and the copies
// and the sort of the member table.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/ui/common_ui.h"
#include "app/ui/footer_settings.h"
#include "app/ui/user_list_panel.h"
#include "voip_client/talk_control.h"

namespace {

// Textures without a graphics context: the cache's bookkeeping only.
class CacheOnly final : public PlatformRender {
 public:
  void init(int*, int, char**) override {}
  void onScaleChanged() override {}
  void frame_begin(int*) override {}
  void frame_end(int*) override {}
  void shutdown() override {}
  int32_t pixelOrder() const override { return kPixelOrderRgba; }
  void updateTexture(const std::string& name, const uint8_t*, int width, int height) override {
    TextureEntry& e = cache[name];
    if (e.id == 0) e.id = ++lastId;
    e.width = width;
    e.height = height;
    e.lastUpdate = std::time(nullptr);
  }
  uint32_t getTexture(const std::string& name, int* width, int* height) override {
    const auto it = cache.find(name);
    if (it == cache.end()) return 0;
    *width = it->second.width;
    *height = it->second.height;
    return it->second.id;
  }
  void deleteTexture(const std::string& name) override { cache.erase(name); }

  TextureCache cache;
  uint32_t lastId = 0;
};

class Room : public UserListHost {
 public:
  explicit Room(int count) {
    for (int i = 0; i < count; ++i) {
      const int32_t id = i + 2;
      list.emplace_back(id, "member" + std::to_string(i));
      states[id] = i % 4 == 0 ? VOICE_STATE_TALKING : VOICE_STATE_IDLE;
    }
  }
  std::vector<std::pair<int32_t, std::string>> members() override { return list; }
  std::unordered_map<int32_t, int32_t> voiceStates() override { return states; }
  bool ownTalking() override { return true; }
  std::string ownName() override { return "member0"; }
  std::string currentRoomName() override { return "RARidivur"; }
  std::map<std::string, ContactEntry> contacts() override { return {}; }
  PlatformRender* render() override { return &textures_; }
  const TextureCache* textures() override { return &textures_.cache; }

  // Two presentations, refreshed as their decoders would.
  void refreshScreens() {
    textures_.updateTexture("member4", nullptr, 1280, 720);
    textures_.updateTexture("member8", nullptr, 1920, 1080);
  }

  std::vector<std::pair<int32_t, std::string>> list;
  std::unordered_map<int32_t, int32_t> states;
  CacheOnly textures_;
};

class QuietFooter : public FooterHost {
 public:
  FooterReadings read() override {
    FooterReadings r;
    r.ownTalking = true;
    r.ownSessionId = 2;
    r.voiceRunning = true;
    r.capturePeak = r.playbackPeak = 12000;
    r.captureLevel = r.playbackLevel = 2000;
    return r;
  }
};

// A context with the program's fonts and the main loop's metrics at scale 1.
struct Context {
  UiState ui;
  Context() {
    init_common_ui(ui);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1200, 680);
    io.DeltaTime = 1.0f / 30;
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8, 6);
    style.FramePadding = ImVec2(8, 8);
    style.ScrollbarSize = 28;
    ui.sidePanelFraction = 1;
  }
  ~Context() { ImGui::DestroyContext(ui.imguiContext); }

  template <typename Draw>
  void frame(Draw draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("FullWindow", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
  }
};

void BM_BareFrame(benchmark::State& state) {
  Context c;
  for (auto _ : state) {
    c.frame([] { ImGui::TextUnformatted("Welcome"); });
  }
}
BENCHMARK(BM_BareFrame)->Unit(benchmark::kMicrosecond);

void BM_UserListAndFooter(benchmark::State& state) {
  Context c;
  Room room(static_cast<int>(state.range(0)));
  QuietFooter footer;
  setUserListHost(&room);
  setFooterHost(&footer);
  for (auto _ : state) {
    room.refreshScreens();
    c.frame([&] {
      drawUserListPanel(c.ui, false);
      std::optional<std::string> status;
      drawFooterAndSettings(c.ui, status);
    });
  }
  setUserListHost(nullptr);
  setFooterHost(nullptr);
}
BENCHMARK(BM_UserListAndFooter)->Arg(4)->Arg(16)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
