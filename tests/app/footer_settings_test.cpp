// The footer and its popups under a Dear ImGui context without a display:
// the level meters it draws, the talk button and the status line, the
// headset and messages buttons, the hint; the Settings popup's device lists
// (1, 3 and more than 15 devices), device changes and what they save, the
// levels and the one save per colour drag; the Sharing popup's first
// opening, sources and share type.
#include "app/ui/footer_settings.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/ui/footer_rules.h"
#include "app/ui/panel_widgets.h"
#include "tests/app/panel_test_ui.h"
#include "voip_client/share_presets.h"
#include "voip_client/talk_control.h"
#include "voip_client/voice_engine.h"

namespace {

using panel_test::PanelUi;

// Stands in for everything the footer asks of the program. Queries are answered from the plain
// members below, which a test changes between frames; nearly every action is appended to calls as
// text, in order, so a test can compare the whole sequence and not just the last effect. The fake
// does not react to what it is told: after "start talking", readings.ownTalking stays as it was
// until the test sets it.
class FakeFooterHost : public FooterHost {
 public:
  FooterReadings read() override { return readings; }
  void startTalking() override { calls.push_back("start talking"); }
  void stopTalking() override { calls.push_back("stop talking"); }
  void reopenVoiceDevices() override { calls.push_back("reopen devices"); }
  int deviceCount(bool capture) override {
    return static_cast<int>((capture ? captureDevices : playbackDevices).size());
  }
  // The pointer leads into the string held by the vector, so it lasts only until that list is
  // changed. The index is not checked here and must be below deviceCount for the same direction.
  const char* deviceName(int index, bool capture) override {
    return (capture ? captureDevices : playbackDevices)[static_cast<size_t>(index)].c_str();
  }
  // The brackets make an empty name visible: "select playback []" is how the tests recognise a
  // change to the system default.
  void selectDevice(bool capture, const std::string& name) override {
    calls.push_back(std::string("select ") + (capture ? "capture" : "playback") + " [" + name +
                    "]");
  }
  int32_t openDevice(bool capture) override {
    calls.push_back(std::string("open ") + (capture ? "capture" : "playback"));
    return 0;
  }
  int32_t setCaptureEnabled(bool on) override {
    calls.push_back(on ? "capture on" : "capture off");
    return 0;
  }
  void saveSettings(UiState&) override { calls.push_back("save"); }
  void stopScreenCapture() override { calls.push_back("stop capture"); }
  // Listings are counted apart from calls, so a periodic refresh while a popup is open does not
  // disturb the exact comparisons of calls.
  void listCaptureWindows(CaptureWindowMap* out) override {
    ++listings;
    *out = windows;
  }
  // Answers from gone alone, not from windows, so a window can still be listed and yet be reported
  // as gone.
  bool isWindowGone(uint64_t number) override {
    return gone.count(static_cast<int64_t>(number)) != 0;
  }

  // Counts entries equal to the whole text; "select capture" would not match "select capture [mic
  // 2]".
  size_t count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  FooterReadings readings;
  std::vector<std::string> captureDevices;
  std::vector<std::string> playbackDevices;
  CaptureWindowMap windows;
  std::set<int64_t> gone;
  int listings = 0;
  std::vector<std::string> calls;
};

// Named("mic", 3) gives "mic 0", "mic 1" and "mic 2"; a count of 0 gives an empty list.
std::vector<std::string> Named(const char* stem, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(std::string(stem) + " " + std::to_string(i));
  return names;
}

// Both labels become the window's name and its owner joined by a colon, so Window(n, "Paint") is
// expected in the popup state as "Paint:app".
CaptureSource Window(int64_t number, const std::string& label) {
  CaptureSource s;
  s.windowName = label;
  s.ownerName = "app";
  s.label = s.listLabel = label + ":app";
  s.windowNumber = number;
  return s;
}

// Draws the real footer once per frame against the fake host, with a clock that only frames and
// the tests move. The popup states, device names, volumes and headset mode live outside the
// fixture, so SetUp puts them back to known values before each test.
class FooterHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    setFooterHost(&host_);
    settingsWindowState() = SettingsWindowState{};
    sharingWindowState() = SharingWindowState{};
    captureDeviceNames.clear();
    playbackDeviceNames.clear();
    savedCaptureDevice.clear();
    savedPlaybackDevice.clear();
    captureVolume = 1.0f;
    playbackVolume = 1.0f;
    freehandMode = 0;
    host_.readings.ownSessionId = 5;
    host_.readings.ownFlags = VOICE_USER_MAY_SPEAK;
    host_.readings.voiceRunning = true;
    // An arbitrary non-zero start; the tests rely only on differences from it.
    panel_.ui.frameStartMs = 1000000;
    // Every helper of panel_ that moves the pointer or clicks runs this body, so one call to
    // click() draws the footer three times, advances the clock by 99 ms and leaves in status_ only
    // what the last of these frames wrote.
    panel_.body = [this] {
      // The main loop empties the status slot before each call.
      status_.reset();
      panel_test::inHostWindow([this] {
        // Where the main loop's panels leave the footer: the last lines.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y;
        // Leaves room for 1.75 lines and one spacing above the bottom edge. The meters are placed
        // from the display's edges instead, see MeterDrawn.
        ImGui::SetCursorPosY(ImGui::GetIO().DisplaySize.y - 1.75f * line - style.ItemSpacing.y);
        drawFooterAndSettings(panel_.ui, status_);
      });
      // The clock moves after the drawing, so between frames frameStartMs already holds the time
      // at which the next frame will be drawn.
      panel_.ui.frameStartMs += 33;
    };
    recordItemRects(true);
  }
  void TearDown() override {
    recordItemRects(false);
    // The host is a member of the fixture and dies with it; the registered pointer must not
    // outlast it.
    setFooterHost(nullptr);
    captureDeviceNames.clear();
    playbackDeviceNames.clear();
    savedCaptureDevice.clear();
    savedPlaybackDevice.clear();
  }

  // Uses the rectangle recorded while drawing, so at least one frame must have run with the item
  // in it. Returns false, without clicking, when no such rectangle is known.
  bool ClickNamed(const char* name) {
    const std::optional<ItemRect> r = itemRectOf(name);
    if (!r) return false;
    panel_.click(ImVec2((r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2));
    return true;
  }
  // The popup window drawn last (an open combo's list inside a popup is the
  // innermost).
  static ImGuiWindow* Innermost(const char* fragment = "") {
    ImGuiWindow* found = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
      if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active &&
          std::string_view(w->Name).find(fragment) != std::string_view::npos) {
        // No early return: the library keeps its windows from back to front, so the last match is
        // the frontmost. The empty default fragment is found in every name and accepts any active
        // popup.
        found = w;
      }
    }
    return found;
  }
  ImGuiWindow* OpenSettings() {
    // The first frame records the button's rectangle, which ClickNamed needs; the frames of the
    // click then open and draw the popup.
    panel_.frame();
    if (!ClickNamed("footer/settings")) return nullptr;
    return Innermost();
  }
  ImGuiWindow* OpenSharing() {
    panel_.frame();
    if (!ClickNamed("footer/sharing")) return nullptr;
    return Innermost();
  }
  // Opens combo label of popup and returns its list.
  ImGuiWindow* OpenCombo(ImGuiWindow* popup, const char* label) {
    if (popup == nullptr || !panel_.clickFound(popup->Name, PanelUi::id(popup, {label}))) {
      return nullptr;
    }
    // The surrounding popup is active too. Asking for the combo's name prefix gives null when the
    // list did not open, instead of that popup.
    return Innermost("##Combo_");
  }
  // The number of entries a combo list offers (one text line each).
  static int Entries(const ImGuiWindow* list) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
    // The content height has one spacing fewer than it has rows, so one is added before dividing;
    // the 0.5 rounds to the nearest count. With text 13 high and spacing 6, three rows measure 51,
    // and (51 + 6) / 19 gives 3. Rows scrolled out of sight count as well.
    return static_cast<int>((list->ContentSize.y + style.ItemSpacing.y) / row + 0.5f);
  }
  // Picks entry i of an open combo list (scrolled into view first).
  bool Pick(ImGuiWindow* list, int i) {
    if (list == nullptr) return false;
    const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    // Puts the entry one row below the top of the list. With rows of 19, entry 3 starts at 57 and
    // the list scrolls to 38; entries 0 and 1 leave it at the top.
    list->Scroll.y = std::max(0.0f, i * row - row);
    // FLT_MAX means that no scroll is requested. A request still pending, such as one to show the
    // selected entry, would otherwise replace the position just set.
    list->ScrollTarget.y = FLT_MAX;
    // The new scroll position takes effect in the next layout, and the search for the entry must
    // see the moved rows.
    panel_.frame();
    return panel_.clickItem(list->Name, PanelUi::id(list, i, "##entry"));
  }
  // The footer's draw list holds a meter bar from its left end to length.
  bool MeterDrawn(float bottom, float length) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The bar's upper left corner, measured from the right and bottom edges of the display; to is
    // the opposite corner.
    const ImVec2 from(display.x - kMeterRight, display.y - bottom);
    const ImVec2 to(from.x + length, from.y + kMeterHeight);
    for (ImGuiWindow* w : GImGui->Windows) {
      // The library names a child window after its parent, a slash, its own name and its id, hence
      // the slash and the underscore around the name.
      if (std::string_view(w->Name).find("/Footer_") == std::string_view::npos || !w->Active) {
        continue;
      }
      bool start = false;
      bool end = false;
      for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        // A plain filled rectangle has vertices exactly on its corners, so finding both opposite
        // corners shows the bar's place and its length. The tolerance only absorbs float rounding.
        start = start || (std::abs(v.pos.x - from.x) < 0.01f && std::abs(v.pos.y - from.y) < 0.01f);
        end = end || (std::abs(v.pos.x - to.x) < 0.01f && std::abs(v.pos.y - to.y) < 0.01f);
      }
      return start && end;
    }
    return false;
  }

  FakeFooterHost host_;
  PanelUi panel_;
  // Emptied before each drawing, so it shows the text of the latest frame and nothing from earlier
  // ones.
  std::optional<std::string> status_;
};

// ---- bar ---------------------------------------------------------------------------------

TEST_F(FooterHeadless, MetersShowForLevelsAboveMinus60DecibelsAt238UnitsFullScale) {
  // -60 dB of 32767 is about 32.8, so an RMS of 33 is just above the limit and 32 just below. The
  // second row keeps the peak at full scale to show that the RMS alone can hide a meter. Each row
  // sets all six readings, so none carries over from the row before.
  struct Case {
    const char* what;
    bool talking, running;
    uint32_t capturePeak, captureRms, playbackPeak, playbackRms;
    bool capture, playback;
  } cases[] = {
      {"both at full scale", true, true, 32767, 3000, 32767, 3000, true, true},
      {"a capture RMS below 33 hides it", true, true, 32767, 32, 32767, 3000, false, true},
      {"capture only while talking", false, true, 32767, 3000, 32767, 3000, false, true},
      {"nothing without the engine", true, false, 32767, 3000, 32767, 3000, false, false},
      {"no playback peak", true, true, 32767, 3000, 0, 3000, true, false},
  };
  for (const Case& c : cases) {
    host_.readings.ownTalking = c.talking;
    host_.readings.voiceRunning = c.running;
    host_.readings.capturePeak = c.capturePeak;
    host_.readings.captureLevel = c.captureRms;
    host_.readings.playbackPeak = c.playbackPeak;
    host_.readings.playbackLevel = c.playbackRms;
    panel_.frame();
    EXPECT_EQ(MeterDrawn(kCaptureMeterBottom, 238), c.capture) << c.what;
    EXPECT_EQ(MeterDrawn(kPlaybackMeterBottom, 238), c.playback) << c.what;
  }
  // A peak at -20 dB draws two thirds of the length.
  host_.readings.ownTalking = true;
  // 3277 is a tenth of full scale, -20 dB, which lies 40 of 60 dB up the scale: about 158.7 of 238
  // units. The RMS of 3000 and the running engine remain from the last row above.
  host_.readings.capturePeak = 3277;
  panel_.frame();
  EXPECT_TRUE(MeterDrawn(kCaptureMeterBottom, 238 * meterFraction(3277)));
}

TEST_F(FooterHeadless, TalkButtonAndStatusLineByTalkRight) {
  panel_.frame();
  EXPECT_EQ(status_, "Microfone off");
  ASSERT_TRUE(ClickNamed("footer/talk"));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"start talking"}));

  host_.calls.clear();
  // The click only recorded a call; the test itself plays the program's part and reports that
  // talking has begun.
  host_.readings.ownTalking = true;
  panel_.frame();
  EXPECT_EQ(status_, std::nullopt);
  ASSERT_TRUE(ClickNamed("footer/talk"));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"stop talking"}));

  // Without the right to speak in a moderated room: every frame, no action.
  host_.calls.clear();
  host_.readings.ownTalking = false;
  host_.readings.ownFlags = 0;
  host_.readings.talkPermissions = talk::kPermitChannel;
  // The status slot is emptied before each frame, so three matches in a row mean the text is
  // written anew each time.
  for (int i = 0; i < 3; ++i) {
    panel_.frame();
    EXPECT_EQ(status_, "Moderated");
  }
  ASSERT_TRUE(ClickNamed("footer/talk"));
  EXPECT_EQ(status_, "Moderated");
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(FooterHeadless, HeadsetButtonSwitchesTheModeAndReopensTheDevices) {
  panel_.frame();
  const std::optional<ItemRect> r = itemRectOf("footer/headset");
  ASSERT_TRUE(r);
  ImGuiIO& io = ImGui::GetIO();
  // Pressed and released by hand because click() adds a settling frame, which would empty the
  // status slot before "Switching ..." could be read.
  io.MousePos = ImVec2((r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2);
  io.MouseDown[0] = true;
  panel_.frame();
  io.MouseDown[0] = false;
  panel_.frame();  // the release presses the button
  EXPECT_EQ(status_, "Switching ...");
  EXPECT_EQ(freehandMode.load(), 1);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"reopen devices"}));
  panel_.frame();
  ASSERT_TRUE(ClickNamed("footer/headset"));
  EXPECT_EQ(freehandMode.load(), 0);
}

TEST_F(FooterHeadless, MessagesButtonOnlyWhileATelegramWaits) {
  panel_.frame();
  // The button is not merely disabled: without a waiting message no rectangle is recorded for it
  // at all.
  EXPECT_FALSE(itemRectOf("footer/messages"));
  panel_.ui.messageMark = true;
  panel_.frame();
  ASSERT_TRUE(ClickNamed("footer/messages"));
  EXPECT_TRUE(panel_.ui.showMessagesTab);
}

TEST_F(FooterHeadless, HintShowsFor1500MsAfterThePointerComes) {
  panel_.frame();
  const std::optional<ItemRect> r = itemRectOf("footer/talk");
  ASSERT_TRUE(r);
  // Read before the pointer moves, this is the time at which the pointing frame is drawn. The
  // frame after it is drawn 33 ms later and must not push the deadline further.
  const uint64_t start = panel_.ui.frameStartMs;
  panel_.pointAt(ImVec2((r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2));
  panel_.frame();
  EXPECT_EQ(panel_.ui.hintDeadlineMs, static_cast<int64_t>(start + kHintMs));
  // The name the library gives its first tooltip window. The window object stays in the context
  // when it is no longer drawn, so the pointer can be asked for Active again below.
  ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_TRUE(tooltip->Active);
  // The next frame is drawn exactly at the deadline, where the hint must already be gone.
  panel_.ui.frameStartMs = static_cast<uint64_t>(panel_.ui.hintDeadlineMs);
  panel_.frame();
  EXPECT_FALSE(tooltip->Active);
}

// ---- Settings popup ---------------------------------------------------------------------

TEST_F(FooterHeadless, DeviceListsOfOneThreeAndMoreThanFifteenDevices) {
  struct Case {
    int devices;
    std::vector<std::string> names;  // the first entries
    // Counts the default entry too: three devices offer 4 entries and twenty offer 16, while a
    // single device is offered alone, without a default entry.
    int offered;
  } cases[] = {
      {1, {"mic 0"}, 1},
      {3, {"Default Input", "mic 0", "mic 1", "mic 2"}, 4},
      {20, {"Default Input", "mic 0"}, 16},
  };
  for (const Case& c : cases) {
    // Drops the names of the case before, so those compared below come from this case's devices.
    captureDeviceNames.clear();
    host_.captureDevices = Named("mic", c.devices);
    ImGuiWindow* settings = OpenSettings();
    ASSERT_NE(settings, nullptr) << c.devices;
    // Also guards the comparison that follows, which reads as many stored names as the case
    // expects.
    ASSERT_GE(captureDeviceNames.size(), c.names.size());
    EXPECT_TRUE(std::equal(c.names.begin(), c.names.end(), captureDeviceNames.begin()))
        << c.devices;
    ImGuiWindow* list = OpenCombo(settings, "##AudioCapDevices");
    ASSERT_NE(list, nullptr) << c.devices;
    EXPECT_EQ(Entries(list), c.offered) << c.devices;
    panel_.click(ImVec2(1, 1));  // away: the popups close
  }
}

TEST_F(FooterHeadless, TheListsShowTheSavedDevicesAndAreRefreshedEvery101Frames) {
  host_.captureDevices = Named("mic", 3);
  host_.playbackDevices = Named("out", 3);
  savedCaptureDevice = "mic 1";
  savedPlaybackDevice = "out 2";
  ASSERT_NE(OpenSettings(), nullptr);
  // Choices index the list with the default entry at 0, so "mic 1" is found at 2 and "out 2" at 3.
  EXPECT_EQ(settingsWindowState().captureDeviceChoice, 2);
  EXPECT_EQ(settingsWindowState().playbackDeviceChoice, 3);
  host_.captureDevices.push_back("headset");
  // After 50 frames, plus the few of the opening, the list is still the old one: the default entry
  // and three devices. Another 60 pass the 101st frame, and the added headset appears.
  panel_.frames(50);
  EXPECT_EQ(captureDeviceNames.size(), 4u);
  panel_.frames(60);
  EXPECT_EQ(captureDeviceNames.size(), 5u);
}

TEST_F(FooterHeadless, ChoosingDefaultOutputSavesItAndOpensTheSystemDefault) {
  host_.playbackDevices = Named("out", 3);
  savedPlaybackDevice = "out 1";
  ImGuiWindow* settings = OpenSettings();
  ASSERT_TRUE(Pick(OpenCombo(settings, "##AudioPlayDevices"), 0));
  // The saved text is the entry's label, while the host is given an empty name for the same
  // choice.
  EXPECT_EQ(savedPlaybackDevice, "Default Output");
  EXPECT_EQ(settingsWindowState().playbackDeviceChoice, 0);
  // Playback is not switched off around its change.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"select playback []", "open playback", "save"}));
}

TEST_F(FooterHeadless, ChoosingACaptureDeviceTurnsCaptureOffAroundTheChangeAndSavesIt) {
  host_.captureDevices = Named("mic", 3);
  // Capture must be reported as on beforehand; this is what makes the "capture on" at the end of
  // the sequence expected. Compare the next test, where it is missing.
  host_.readings.voiceFlags = VOICE_FLAG_CAPTURE | VOICE_FLAG_PLAYBACK;
  ImGuiWindow* settings = OpenSettings();
  ASSERT_TRUE(Pick(OpenCombo(settings, "##AudioCapDevices"), 3));
  EXPECT_EQ(savedCaptureDevice, "mic 2");
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"capture off", "select capture [mic 2]",
                                                   "open capture", "capture on", "save"}));
}

TEST_F(FooterHeadless, ADeviceSdlNoLongerListsIsNeitherOpenedNorSaved) {
  host_.captureDevices = Named("mic", 3);
  ImGuiWindow* settings = OpenSettings();
  ImGuiWindow* list = OpenCombo(settings, "##AudioCapDevices");
  ASSERT_NE(list, nullptr);
  // The popup keeps its own copy of the names until its next refresh, so entry 3 can still be
  // picked although the host now counts only two devices.
  host_.captureDevices.pop_back();  // unplugged while the list shows it
  ASSERT_TRUE(Pick(list, 3));
  // The value from SetUp: the failed choice leaves the saved device alone, and the calls below
  // hold no select, open or save.
  EXPECT_EQ(savedCaptureDevice, "");
  // Capture was off: it stays off.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"capture off"}));
}

TEST_F(FooterHeadless, MovingALevelSetsTheVolumeAndTheSavedLevel) {
  ImGuiWindow* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  const std::optional<ImVec2> at =
      panel_.locate(settings->Name, PanelUi::id(settings, {"##Capture Vol"}));
  ASSERT_TRUE(at);
  panel_.click(*at);
  // The volume starts at 1.0 and locate() points 30 pixels from the window's left edge, so a value
  // below one half can only come from this click.
  EXPECT_LT(captureVolume.load(), 0.5f);  // near the slider's left end
  EXPECT_FLOAT_EQ(savedInputLevel, captureVolume.load());
  // Only a lower bound, since the number of saves during one click on a slider is not what this
  // test settles.
  EXPECT_GE(host_.count("save"), 1u);
}

TEST_F(FooterHeadless, DraggingTheBackgroundColourSavesOnceAfterTheLastChange) {
  ImGuiWindow* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(panel_.clickFound(settings->Name,
                                PanelUi::id(settings, {"Background Color", "##ColorButton"})));
  ImGuiWindow* picker = Innermost();
  ASSERT_NE(picker, nullptr);
  // Had the picker not opened, the innermost popup would still be Settings.
  ASSERT_NE(picker, settings);
  const std::optional<ImVec2> sv =
      panel_.locate(picker->Name, PanelUi::id(picker, {"##picker", "sv"}));
  ASSERT_TRUE(sv);
  const float before[3] = {panel_.ui.backgroundColor[0], panel_.ui.backgroundColor[1],
                           panel_.ui.backgroundColor[2]};
  ImGuiIO& io = ImGui::GetIO();
  // The button is held across several frames, which click() cannot do. The pointer moves 8 right
  // and 6 down per step, 48 and 36 in total, and no step may save.
  io.MousePos = *sv;
  io.MouseDown[0] = true;
  panel_.frame();
  for (int i = 1; i <= 6; ++i) {
    io.MousePos = ImVec2(sv->x + 8 * i, sv->y + 6 * i);
    panel_.frame();
    EXPECT_EQ(host_.count("save"), 0u) << i;
  }
  io.MouseDown[0] = false;
  // The save is due only once the change has ended, so a few frames are drawn after the release
  // before counting.
  panel_.frames(5);
  EXPECT_EQ(host_.count("save"), 1u);
  EXPECT_FALSE(settingsWindowState().colorEditing);
  // It is enough that one channel differs; the exact colour depends on where in the square the
  // drag ended.
  EXPECT_FALSE(before[0] == panel_.ui.backgroundColor[0] &&
               before[1] == panel_.ui.backgroundColor[1] &&
               before[2] == panel_.ui.backgroundColor[2]);
}

// ---- Sharing popup ----------------------------------------------------------------------

TEST_F(FooterHeadless, FirstSharingPopupOpeningAppliesTheAutomaticSource) {
  // Any non-zero source will do: it makes the reset to 0 visible.
  panel_.ui.captureSource = 77;
  ASSERT_NE(OpenSharing(), nullptr);
  EXPECT_EQ(sharingWindowState().shareSourceLabel, kAutoSourceEntry);
  EXPECT_EQ(panel_.ui.captureSource, 0u);
  EXPECT_EQ(host_.count("stop capture"), 1u);
  // Further frames with the popup open must not apply the source again and stop the capture each
  // time.
  panel_.frames(3);
  EXPECT_EQ(host_.count("stop capture"), 1u);
}

TEST_F(FooterHeadless, AChosenWindowIsSharedAndOneGoneFallsBackToTheWholeScreen) {
  host_.windows = {{0x400001, Window(0x400001, "Notes")}, {0x400002, Window(0x400002, "Paint")}};
  ImGuiWindow* sharing = OpenSharing();
  // The entries are the automatic source at 0, the desktop at 1, then the windows: "Notes" at 2
  // and "Paint" at 3.
  ASSERT_TRUE(Pick(OpenCombo(sharing, "Screen"), 3));
  EXPECT_EQ(sharingWindowState().shareSourceLabel, "Paint:app");
  EXPECT_EQ(panel_.ui.captureSource, 0x400002u);
  EXPECT_EQ(host_.count("stop capture"), 2u);  // the first opening, then the window

  ASSERT_TRUE(Pick(OpenCombo(sharing, "Screen"), 1));
  EXPECT_EQ(sharingWindowState().shareSourceLabel, "Desktop");
  EXPECT_EQ(panel_.ui.captureSource, 0u);

  // Gone since the listing the popup shows.
  host_.gone.insert(0x400001);
  ASSERT_TRUE(Pick(OpenCombo(sharing, "Screen"), 2));
  EXPECT_EQ(sharingWindowState().shareSourceLabel, "Notes:app");
  EXPECT_EQ(panel_.ui.captureSource, 0u);
}

TEST_F(FooterHeadless, TheWindowListIsRefreshedOncePerSecondWhileThePopupIsOpen) {
  ASSERT_NE(OpenSharing(), nullptr);
  // The opening itself may list more than once, so the refresh is measured from this count.
  const int first = host_.listings;
  EXPECT_GE(first, 1);
  panel_.frames(29);  // 29 x 33 ms
  EXPECT_EQ(host_.listings, first);
  // 31 frames make 1023 ms, past the second that 29 frames, 957 ms, had not reached; exactly one
  // more listing is due.
  panel_.frames(2);
  EXPECT_EQ(host_.listings, first + 1);
}

TEST_F(FooterHeadless, ShareTypeAndTheEnableBoxStopTheCapture) {
  ImGuiWindow* sharing = OpenSharing();
  // Forgets the stop that the first opening of the popup causes, leaving only what the choice
  // itself does.
  host_.calls.clear();
  ASSERT_TRUE(Pick(OpenCombo(sharing, "##CaptureType"), 1));
  EXPECT_EQ(panel_.ui.captureMode, SHARE_PRESENTATION);
  EXPECT_EQ(sharingWindowState().shareModeChoice, 1);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"stop capture"}));

  host_.calls.clear();
  ASSERT_TRUE(panel_.clickFound(sharing->Name, PanelUi::id(sharing, {"Enable Screen Capture"})));
  EXPECT_FALSE(panel_.ui.screenShareEnabled);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"stop capture"}));
  ASSERT_TRUE(panel_.clickFound(sharing->Name, PanelUi::id(sharing, {"Enable Screen Capture"})));
  EXPECT_TRUE(panel_.ui.screenShareEnabled);
  // Still the single stop from switching sharing off; switching it on again adds no call.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"stop capture"}));
}

}  // namespace
