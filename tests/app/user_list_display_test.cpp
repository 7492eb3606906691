// The user list and the footer drawn for real: the program's window and
// renderer on a private Xvfb (Mesa), a shared screen uploaded as a texture
// from the frame hand-off, the Presentations window over the grid, the grid
// with the Presentations window folded, and the Settings and Sharing
// popups; checked by pixel probes on the screen and kept as screenshots.
#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/session_context.h"
#include "app/ui/footer_settings.h"
#include "app/ui/sdl_gl_render.h"
#include "app/ui/user_list_panel.h"
#include "tests/support/xvfb_display.h"
#include "voip_client/frame_handoff.h"
#include "voip_client/share_presets.h"
#include "voip_client/talk_control.h"
#include "voip_client/voice_engine.h"

namespace {

using test_support::Rgba;
using test_support::RgbaImage;

// Magenta and yellow are the two halves of TestPattern. They differ by 255 in green and in blue,
// far beyond the probes' tolerance of 24.
const Rgba kMagenta{255, 0, 255, 255};
const Rgba kYellow{255, 255, 0, 255};
const Rgba kBlack{0, 0, 0, 255};
const Rgba kTalking{0, 255, 0, 255};
const Rgba kMuted{255, 0, 0, 255};
const Rgba kOwnName{128, 128, 255, 255};
const Rgba kOnlineContact{0, 171, 0, 255};
// The talk button's glyph while talking: (0, 0.9, 0).
const Rgba kTalkGlyph{0, 230, 0, 255};

// The channel's and the session's side of the panel: fixed tables.
class SceneHost : public UserListHost {
 public:
  // The ids come back in the names of the grid's cells, so "/3_" finds bob. ann must match
  // ownName() and the footer's ownSessionId of 2.
  std::vector<std::pair<int32_t, std::string>> members() override {
    return {{2, "ann"}, {3, "bob"}, {4, "cleo"}, {5, "dan"}, {6, "eve"}};
  }
  // eve (6) has no entry, so the panel also meets a member without a voice state.
  std::unordered_map<int32_t, int32_t> voiceStates() override {
    return {{2, VOICE_STATE_TALKING},
            {3, VOICE_STATE_TALKING},
            {4, VOICE_STATE_IDLE},
            {5, VOICE_STATE_MUTED}};
  }
  bool ownTalking() override { return true; }
  std::string ownName() override { return "ann"; }
  std::string currentRoomName() override { return "RARidivur"; }
  // The map is keyed by the member's name; cleo is the only contact, so the online colour is
  // looked for in her cell.
  std::map<std::string, ContactEntry> contacts() override {
    ContactEntry cleo;
    cleo.name = "cleo";
    cleo.number = 30;
    cleo.state = 1;
    cleo.options = 0x5005;
    return {{"cleo", cleo}};
  }
};

class SceneFooterHost : public FooterHost {
 public:
  // ownTalking has to agree with SceneHost: the footer's talk glyph is probed in its talking
  // colour.
  FooterReadings read() override {
    FooterReadings r;
    r.ownTalking = true;
    r.ownSessionId = 2;
    r.ownFlags = VOICE_USER_MAY_SPEAK;
    r.voiceRunning = true;
    r.capturePeak = 20000;
    r.captureLevel = 4000;
    r.playbackPeak = 32767;
    r.playbackLevel = 6000;
    return r;
  }
  // The same count serves capture and playback. It must equal the length of both tables in
  // deviceName, which indexes them without a check.
  int deviceCount(bool) override { return 3; }
  const char* deviceName(int index, bool capture) override {
    static const char* const kCapture[] = {"Built-in Microphone", "USB Headset", "Webcam"};
    static const char* const kPlayback[] = {"Built-in Output", "USB Headset", "HDMI"};
    return (capture ? kCapture : kPlayback)[index];
  }
  // Clearing first keeps the list at one window however often it is asked for; the sharing test
  // expects exactly one.
  void listCaptureWindows(CaptureWindowMap* out) override {
    CaptureSource s;
    s.windowName = "Notes";
    s.ownerName = "editor";
    s.label = s.listLabel = "Notes:editor";
    s.windowNumber = 0x400001;
    out->clear();
    out->emplace(s.windowNumber, s);
  }
  void stopScreenCapture() override {}
  void saveSettings(UiState&) override {}
};

// Left half magenta, right half yellow.
std::vector<uint8_t> TestPattern(int width, int height) {
  // Four bytes per pixel in the order red, green, blue, alpha. At width 1280 columns 0 to 639 are
  // magenta, and pixel (640, 1) starts at byte (1280 + 640) * 4 = 7680. The size_t casts keep the
  // products out of int.
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = 255;
      px[1] = x < width / 2 ? 0 : 255;
      px[2] = x < width / 2 ? 255 : 0;
      px[3] = 255;
    }
  }
  return p;
}

class UserListOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Limits the threads of Mesa's software renderer. The final 0 keeps a value already in the
    // environment, and the call comes before the renderer is created.
    setenv("LP_NUM_THREADS", "2", 0);
    std::string error;
    // The private display has to run before SDL_Init, which connects to a display when video
    // starts.
    ASSERT_TRUE(display_.start(1280, 800, error)) << error;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    app_ = std::make_unique<SdlGlRender>();
    // Starts as a failure, so an init that never writes the code does not pass for success.
    int code = 1;
    app_->init(&code, 0, nullptr);
    ASSERT_EQ(code, 0);
    SDL_ShowWindow(app_->ui.window);
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8, 6);
    style.FramePadding = ImVec2(8, 8);
    style.FrameRounding = 4;
    style.ScrollbarSize = 28;
    style.WindowRounding = 0;
    style.PopupRounding = 0;
    app_->ui.sidePanelFraction = 1;  // the side panel folded, in landscape
    app_->ui.captureMode = SHARE_PRESENTATION;
    app_->ui.frameStartMs = 1000000;
    setUserListHost(&host_);
    setFooterHost(&footer_);
    // These states outlive a fixture: the grid test leaves presentationsCollapsed set, and without
    // the reset a later test would start folded.
    userListPanelState() = UserListPanelState{};
    settingsWindowState() = SettingsWindowState{};
    sharingWindowState() = SharingWindowState{};
  }
  void TearDown() override {
    // The hosts are members of this fixture, so the pointers to them must be withdrawn before it
    // is destroyed. GoogleTest runs this also after a fatal failure in SetUp, when app_ may still
    // be null; reset() accepts that.
    setUserListHost(nullptr);
    setFooterHost(nullptr);
    app_.reset();
  }

  // One pass as the main loop draws a voice-ready session.
  void Frame(const char* popup = nullptr) {
    // Time advances by a fixed 33 ms per pass, whatever the machine's speed.
    app_->ui.frameStartMs += 33;
    int error = 0;
    app_->frame_begin(&error);
    // The backend goes first because it supplies the display size and time step that
    // ImGui::NewFrame reads.
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("FullWindow", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    drawUserListPanel(app_->ui, first_);
    first_ = false;
    // Opened before the footer is drawn, so that the footer finds its popup open in this same
    // pass.
    if (popup != nullptr) OpenFooterPopup(popup);
    std::optional<std::string> status;
    drawFooterAndSettings(app_->ui, status);
    ImGui::End();
    ImGui::Render();
    app_->frame_end(&error);
    ASSERT_EQ(error, 0);
    SDL_PumpEvents();
  }
  // What the footer's buttons do, without a pointer: the popup of the
  // footer's id scope.
  static void OpenFooterPopup(const char* name) {
    // The footer's window is known only once a pass has drawn it, so a plain Frame() must come
    // before the first popup.
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find("/Footer_") != std::string_view::npos) {
        // A popup's id is the hash of its name seeded with the id of the window that opens it.
        // Seeding with the footer's id gives the id the footer itself looks for; the name alone
        // would open a popup that is never drawn.
        ImGui::OpenPopupEx(ImHashStr(name, 0, w->ID));
        return;
      }
    }
    ADD_FAILURE() << "no footer";
  }
  void PostShare() {
    const std::vector<uint8_t> pattern = TestPattern(1280, 720);
    // Sender 3 is bob, so the picture belongs in his cell.
    postDecodedFrame(3, 1280, 720, pattern.data());
  }

  RgbaImage Capture(const char* artefact) {
    SDL_PumpEvents();
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(display_.capture(image, error)) << error;
    // Written before any probe runs, so the screenshot is there to look at when a probe fails.
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }
  struct Box {
    int x, y, w, h;
  };
  // Finds the first window drawn in the last pass whose name contains the fragment, and moves its
  // box from window to screen coordinates: with the program's window at (10, 20), a position of
  // (100, 50) becomes (110, 70). ImGui names a child "parent/name_id", so the slash and underscore
  // in "/3_" keep other ids such as 13 out. Children carry their popup's name too, which is why
  // popupOnly checks the flag.
  Box ScreenBox(const char* fragment, bool popupOnly = false) {
    int wx = 0;
    int wy = 0;
    SDL_GetWindowPosition(app_->ui.window, &wx, &wy);
    for (ImGuiWindow* w : GImGui->Windows) {
      if (popupOnly && !(w->Flags & ImGuiWindowFlags_Popup)) continue;
      if (std::string_view(w->Name).find(fragment) != std::string_view::npos && w->Active) {
        return {wx + static_cast<int>(w->Pos.x), wy + static_cast<int>(w->Pos.y),
                static_cast<int>(w->Size.x), static_cast<int>(w->Size.y)};
      }
    }
    ADD_FAILURE() << "no window " << fragment;
    return {0, 0, 0, 0};
  }
  static bool Has(const RgbaImage& image, const Box& b, Rgba colour, int tolerance = 24) {
    return image.boxHas(b.x, b.y, b.w, b.h, colour, tolerance);
  }
  static double Share(const RgbaImage& image, const Box& b, Rgba colour) {
    return image.boxShare(b.x, b.y, b.w, b.h, colour, 24);
  }

  test_support::XvfbDisplay display_;
  std::unique_ptr<SdlGlRender> app_;
  SceneHost host_;
  SceneFooterHost footer_;
  bool first_ = true;
};

TEST_F(UserListOnDisplay, APresentationOverTheGridAndTheGridWithItFolded) {
  for (int i = 0; i < 3; ++i) {
    PostShare();
    Frame();
  }
  RgbaImage shown = Capture("user_list_presentation.png");
  const Box presentations = ScreenBox("Presentations");
  EXPECT_GT(presentations.w, 900);
  // The shared screen fills most of the window, both halves of the pattern.
  EXPECT_GT(Share(shown, presentations, kMagenta), 0.25);
  // Each half must cover over a quarter of the window, so the picture as a whole covers more than
  // half.
  EXPECT_GT(Share(shown, presentations, kYellow), 0.25);
  // The footer: the talk glyph in its talking colour.
  EXPECT_TRUE(Has(shown, ScreenBox("/Footer_"), kTalkGlyph));

  userListPanelState().presentationsCollapsed = true;
  // Frames keep arriving while the window is folded, since bob's screen is now expected as the
  // background of his cell.
  for (int i = 0; i < 3; ++i) {
    PostShare();
    Frame();
  }
  RgbaImage folded = Capture("user_list_grid.png");
  const Box bob = ScreenBox("/3_");
  EXPECT_TRUE(Has(folded, bob, kMagenta)) << "bob's screen as his cell's background";
  EXPECT_TRUE(Has(folded, bob, kYellow));
  EXPECT_TRUE(Has(folded, bob, kTalking)) << "his voice icon";
  const Box cleo = ScreenBox("/4_");
  EXPECT_GT(Share(folded, cleo, kBlack), 0.8) << "a cell without a screen is black";
  EXPECT_TRUE(Has(folded, cleo, kOnlineContact)) << "an online contact's icon";
  EXPECT_TRUE(Has(folded, ScreenBox("/5_"), kMuted)) << "a muted member's icon";
  const Box ann = ScreenBox("/2_");
  EXPECT_TRUE(Has(folded, ann, kOwnName)) << "the own name";
  // ann's voice state is talking, so this red cannot be a muted icon. The tolerance is narrowed
  // from 24 to 8.
  EXPECT_TRUE(Has(folded, ann, kMuted, 8)) << "the own share indicator while talking";
}

TEST_F(UserListOnDisplay, SettingsAndSharingPopups) {
  Frame();
  Frame(kSettingsPopup);
  Frame();
  Frame();
  Capture("footer_settings_popup.png");
  const Box popup = ScreenBox("##Popup_", true);
  EXPECT_GT(popup.w, 100);
  // The list is the default entry followed by the host's three capture devices in order.
  EXPECT_EQ(captureDeviceNames, (std::vector<std::string>{"Default Input", "Built-in Microphone",
                                                          "USB Headset", "Webcam"}));
  // Opened at the same popup level, so ImGui closes the settings popup and puts this one in its
  // place.
  Frame(kSharingPopup);
  Frame();
  Frame();
  Capture("footer_sharing_popup.png");
  EXPECT_EQ(sharingWindowState().shareSourceLabel, "Quillmere 3D View & Desktop (auto)");
  EXPECT_EQ(sharingWindowState().shareWindowList.size(), 1u);
}

}  // namespace
