// Sections:
//   host      the program's readings and calls
//   bar       meters, buttons, hints, status line
//   footer    drawFooterAndSettings
//   intents   the one point per frame where they are applied
#include "app/ui/footer_settings.h"

#include <imgui.h>

#include <algorithm>

#include "app/run_frame.h"
#include "app/settings.h"
#include "app/ui/footer_rules.h"
#include "app/ui/panel_widgets.h"
#include "voip_client/channel_client.h"
#include "voip_client/screen_capture.h"
#include "voip_client/voice_engine.h"

// ===== host =====

FooterReadings FooterHost::read() {
  const ChannelClient& channel = channelClient();
  FooterReadings r;
  r.ownTalking = channel.talk().ownTalking.load();
  r.ownSessionId = channel.core().ownSessionId.load();
  // The flags are looked up with the id already stored in r, so both describe the same session
  // even if ownSessionId changes between the loads.
  r.ownFlags = channel.voices().flags(r.ownSessionId);
  r.talkPermissions = channel.talk().talkPermissions.load();
  r.voiceRunning = voiceRunning.load();
  r.voiceFlags = voiceFlags.load();
  r.freehand = freehandMode.load() != 0;
  r.capturePeak = capturePeak.load();
  r.captureLevel = captureLevel.load();
  r.playbackPeak = playbackPeak.load();
  r.playbackLevel = playbackLevel.load();
  return r;
}

// The leading :: picks the free function of the same name, here and in the wrappers below that
// have it; without it the method would call itself without end.
void FooterHost::startTalking() {
  ::startTalking();
}

void FooterHost::stopTalking() {
  ::stopTalking();
}

void FooterHost::reopenVoiceDevices() {
  ::reopenVoiceDevices();
}

int FooterHost::deviceCount(bool capture) {
  return audioBackend().deviceCount(capture);
}

const char* FooterHost::deviceName(int index, bool capture) {
  return audioBackend().deviceName(index, capture);
}

void FooterHost::selectDevice(bool capture, const std::string& name) {
  selectAudioDevice(capture, name.c_str());
}

int32_t FooterHost::openDevice(bool capture) {
  return capture ? openCaptureDevice() : openPlaybackDevice();
}

int32_t FooterHost::setCaptureEnabled(bool on) {
  return ::setCaptureEnabled(on);
}

void FooterHost::saveSettings(UiState& ui) {
  saveUserSettings(ui);
}

void FooterHost::stopScreenCapture() {
  ::stopScreenCapture();
}

void FooterHost::listCaptureWindows(CaptureWindowMap* out) {
  ::listCaptureWindows(out);
}

bool FooterHost::isWindowGone(uint64_t windowNumber) {
  return ::isWindowGone(windowNumber);
}

namespace {

FooterHost programHost;
// Never null: it starts at programHost, and setFooterHost turns null into programHost, so
// footerHost can dereference it unchecked. The host is not owned; an installed one must stay alive
// until another replaces it.
FooterHost* currentHost = &programHost;

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kButton(1.0f, 1.0f, 1.0f, 0.2f);
const ImVec4 kTalkingGlyph(0.0f, 0.9f, 0.0f, 1.0f);
const ImVec4 kMutedGlyph(0.85f, 0.0f, 0.0f, 1.0f);
const ImVec4 kModeratedGlyph(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kSettingsGlyph(0.75f, 0.75f, 0.75f, 1.0f);
const ImVec4 kMessagesButton(1.0f, 0.25f, 0.25f, 0.75f);
const ImVec4 kHintBg(1.0f, 1.0f, 1.0f, 0.25f);
constexpr float kHintScale = 1.25f;
// Dear ImGui's window flags NoTitleBar, NoResize, NoMove, NoScrollbar,
// NoCollapse, NoBackground and NoSavedSettings.
constexpr ImGuiWindowFlags kFooterFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoSavedSettings;
// The seven flags are the bits 1, 2, 4, 8, 32, 128 and 256, together 431. A Dear ImGui release
// that renumbers them stops the build here.
static_assert(kFooterFlags == 431);

// ===== bar =====

// A gradient bar of length units at (display width - 248, display height
// - bottom) units.
void drawMeter(ImDrawList* draw, float length, float bottom, float s) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float alpha = ImGui::GetStyle().Alpha;
  // On a display 1280 wide at scale 1 the bar starts at x 1032, and a full one of 238 units ends
  // at 1270, 10 units before the edge.
  const ImVec2 min(display.x - kMeterRight * s, display.y - bottom * s);
  const ImVec2 max(min.x + length * s, min.y + kMeterHeight * s);
  const ImU32 left = ImGui::GetColorU32(ImVec4(0.0f, 1.0f, 0.3f, 0.2f * alpha));
  const ImU32 right = ImGui::GetColorU32(ImVec4(1.0f, 0.0f, 0.0f, 0.75f * alpha));
  // The colours go clockwise from the top left corner, so left, right, right, left makes a
  // horizontal gradient. It is stretched over the bar's own length: a short bar also ends in red.
  draw->AddRectFilledMultiColor(min, max, left, right, right, left);
}

void drawMeters(const FooterReadings& r, float s) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const MeterReading capture{r.ownTalking && r.voiceRunning, r.capturePeak, r.captureLevel};
  if (const std::optional<float> length = meterLength(capture)) {
    drawMeter(draw, *length, kCaptureMeterBottom, s);
  }
  const MeterReading playback{r.voiceRunning, r.playbackPeak, r.playbackLevel};
  if (const std::optional<float> length = meterLength(playback)) {
    drawMeter(draw, *length, kPlaybackMeterBottom, s);
  }
}

// The hint of the last item, shown for a while after the pointer came.
void hint(UiState& ui, const char* text) {
  // IsItemHovered asks about the item drawn last, so a hint call must directly follow its button.
  // The buttons share the one deadline in ui.
  if (!hintShows(ImGui::IsItemHovered(), ui.frameStartMs, ui.hintDeadlineMs)) return;
  ScopedStyle style;
  style.color(ImGuiCol_PopupBg, kHintBg);
  ImGui::BeginTooltip();
  if (ui.mainFont != nullptr) ImGui::PushFont(ui.mainFont);
  ImGui::SetWindowFontScale(kHintScale);
  ImGui::TextUnformatted(text);
  if (ui.mainFont != nullptr) ImGui::PopFont();
  ImGui::EndTooltip();
}

bool glyphButton(const char* label, const ImVec4& glyph, const ImVec2& size, const char* name) {
  ScopedStyle style;
  style.color(ImGuiCol_Text, glyph);
  const bool pressed = ImGui::Button(label, size);
  noteItemRect(name);
  return pressed;
}

void drawButtons(UiState& ui, const FooterReadings& r, float footerWidth,
                 std::optional<std::string>& footerStatus, FooterIntents& intents) {
  const float s = ui.uiScale;
  // An eighth of the footer less 30 pixels, but at least 60 units: at scale 1 a footer of 1000
  // gives 121.25, one of 480 would give 56.25 and gets 60.
  const ImVec2 size(std::max(60.0f * s, (footerWidth - 30.0f) / 8.0f), 60.0f * s);
  ScopedStyle buttons;
  buttons.color(ImGuiCol_Button, kButton).color(ImGuiCol_ButtonHovered, kButton);

  const TalkButton talk =
      talkButtonState(r.ownTalking, r.ownSessionId, r.ownFlags, r.talkPermissions);
  switch (talk) {
    case TalkButton::Talking:
      if (glyphButton("\uF130##Talk", kTalkingGlyph, size, "footer/talk")) {
        intents.stopTalking = true;
      }
      break;
    case TalkButton::MayTalk:
      if (glyphButton("\uF131##Talk", kMutedGlyph, size, "footer/talk")) {
        intents.startTalking = true;
      }
      break;
    case TalkButton::Moderated:
      // Drawn in grey and with its hint, but the result of the press is dropped, so no intent is
      // recorded.
      glyphButton("\uF131##Talk", kModeratedGlyph, size, "footer/talk");
      break;
  }
  // Talking gives null and leaves footerStatus as it was. A press of the headset button further
  // down replaces this text for the frame.
  if (const char* status = talkStatusText(talk)) footerStatus = status;
  hint(ui, "Start/Stop Talking");

  ImGui::SameLine();
  if (glyphButton(r.freehand ? "\uE977##Headset" : "\uF025##Headset", kWhite, size,
                  "footer/headset")) {
    intents.toggleFreehand = true;
    footerStatus = "Switching ...";
  }
  hint(ui, "Headset/Freehand");

  ImGui::SameLine();
  if (glyphButton("\uF1E0##Sharing", kWhite, size, "footer/sharing")) {
    // Dear ImGui ties a popup's name to the window that is current here, so drawSharingPopup, like
    // drawSettingsPopup, has to be called inside the same "Footer" child, as drawFooterAndSettings
    // does.
    ImGui::OpenPopup(kSharingPopup);
  }

  ImGui::SameLine();
  if (glyphButton("\uE902##Settings", kSettingsGlyph, size, "footer/settings")) {
    ImGui::OpenPopup(kSettingsPopup);
  } else {
    hint(ui, "Settings");
  }

  if (ui.messageMark) {
    ImGui::SameLine();
    ScopedStyle marked;
    marked.color(ImGuiCol_Button, kMessagesButton)
        .color(ImGuiCol_ButtonHovered, kMessagesButton)
        .color(ImGuiCol_ButtonActive, kMessagesButton);
    if (glyphButton("\uF1D9##Messages", kWhite, size, "footer/messages")) {
      // This goes straight into ui and not through the intents, since it needs no call to the
      // host.
      ui.showMessagesTab = true;
    }
  }
}

// The status line blinks as the login window's: 1250 ms white, 1250 ms red.
void drawStatus(const UiState& ui, const std::string& text) {
  const uint64_t t = ui.frameStartMs % 2500;
  ScopedStyle style;
  // At 1250 ms the quotient is exactly 2.5 and still white; 1251 ms is the first red one.
  style.color(ImGuiCol_Text, static_cast<float>(t) / 500.0f <= 2.5f ? kWhite : kRed);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

}  // namespace

void setFooterHost(FooterHost* host) {
  currentHost = host != nullptr ? host : &programHost;
}

FooterHost& footerHost() {
  return *currentHost;
}

// ===== footer =====

void drawFooterAndSettings(UiState& ui, std::optional<std::string>& footerStatus) {
  // Fetched once, so that the widgets read from and the intents go to the same host within a call.
  FooterHost& host = footerHost();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float lineHeight = ImGui::GetFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y;
  const ImVec2 size(display.x - 2 * style.ItemSpacing.x,
                    1.75f * lineHeight + 2 * style.ItemSpacing.y);
  FooterIntents intents;
  if (ImGui::BeginChild("Footer", size, false, kFooterFlags)) {
    // One reading serves the meters and the buttons, so they agree within the frame. When
    // BeginChild returns false nothing is read or drawn, and the intents keep their defaults.
    const FooterReadings r = host.read();
    drawMeters(r, ui.uiScale);
    drawButtons(ui, r, size.x, footerStatus, intents);
    if (footerStatus) drawStatus(ui, *footerStatus);
    drawSettingsPopup(ui, host, intents.settings);
    drawSharingPopup(ui, host, intents.sharing);
  }
  // Dear ImGui wants EndChild after each BeginChild, whatever it returned, so this stays outside
  // the if.
  ImGui::EndChild();
  // Runs after the child is closed, so starting or stopping the talk and reopening devices cannot
  // change the state halfway through the drawing of the bar.
  applyFooterIntents(ui, host, intents);
}

// ===== intents =====

void applyFooterIntents(UiState& ui, FooterHost& host, const FooterIntents& intents) {
  // drawButtons sets at most one of these two in a frame, as they come from different cases of one
  // switch; if another caller sets both, the talk is stopped and then started.
  if (intents.stopTalking) host.stopTalking();
  if (intents.startTalking) host.startTalking();
  if (intents.toggleFreehand) {
    // The new mode is stored before the devices are reopened, because the reopening is what puts
    // it into effect. Load and store are two steps, not one atomic toggle, so a write from another
    // thread between them would be lost.
    freehandMode = freehandMode.load() != 0 ? 0 : 1;
    host.reopenVoiceDevices();
  }
  applySettingsIntents(ui, host, intents.settings);
  applySharingIntents(ui, host, intents.sharing);
}
