// Two programs in one room of the development server, under one private
// Xvfb with a window manager, each on SDL's disk audio driver (its
// microphone and loudspeaker are files; ann's microphone hears espeak-ng
// speaking), worked through their windows with real input
// (tests/support/program_peer.h):
//   - ann presses Talk and bob's grid shows her talking;
//   - ann shares a test window in presentation mode and bob's Presentations
//     window shows it: pixel probes on the screen find the window's pattern;
//   - bob mutes ann from his grid, and her voice, loud in his loudspeaker
//     file before, is silent there after;
//   - ann switches to freehand and back, her talk going on, and once bob
//     unmutes her he hears her again.
// Screenshots are kept as artefacts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "app/ui/panel_widgets.h"
#include "app/ui/sdl_gl_render.h"
#include "app/ui/sharing_window.h"
#include "app/ui/user_list_rules.h"
#include "devserver/social_roles.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/program_peer.h"
#include "tests/support/test_window.h"
#include "tests/support/voice_client_process.h"
#include "tests/support/voice_signals.h"
#include "tests/support/xvfb_display.h"
#include "voip_client/channel_client.h"
#include "voip_client/screen_capture.h"
#include "voip_client/voice_engine.h"

namespace {

using test_support::ClientPeer;
using test_support::Rgba;
using test_support::RgbaImage;
using namespace std::chrono_literals;

constexpr const char* kEntry = "CollabPeer.DISABLED_Program";

// ---- the program's own commands ---------------------------------------------------------

// The screen rectangle of an ImGui window (its name holding fragment) drawn
// in the last frame, as "x y w h"; "none" when there is none.
std::string windowRect(SdlGlRender& app, const std::string& fragment) {
  int wx = 0;
  int wy = 0;
  SDL_GetWindowPosition(app.ui.window, &wx, &wy);
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active || std::string_view(w->Name).find(fragment) == std::string_view::npos) continue;
    std::ostringstream out;
    out << wx + static_cast<int>(w->Pos.x) << " " << wy + static_cast<int>(w->Pos.y) << " "
        << static_cast<int>(w->Size.x) << " " << static_cast<int>(w->Size.y);
    return out.str();
  }
  return "none";
}

std::optional<std::string> collabCommand(SdlGlRender& app, const std::string& verb,
                                         const std::string& rest) {
  ChannelClient& channel = channelClient();
  if (verb == "member") {
    // "ID STATE" of the member named rest ("ID none" without a voice
    // state), or "absent".
    for (const auto& [id, name] : channel.members().members()) {
      if (name != rest) continue;
      const std::optional<int32_t> state = channel.voices().voiceState(id);
      return std::to_string(id) + " " + (state ? std::to_string(*state) : "none");
    }
    return "absent";
  }
  if (verb == "texture") {
    const auto it = app.textures().find(rest);
    if (it == app.textures().end()) return "none";
    return std::to_string(it->second.width) + " " + std::to_string(it->second.height);
  }
  if (verb == "window") return windowRect(app, rest);
  if (verb == "item") {
    // Where the panels drew the item named rest, on the screen.
    const std::optional<ItemRect> r = itemRectOf(rest);
    if (!r) return "none";
    int wx = 0;
    int wy = 0;
    SDL_GetWindowPosition(app.ui.window, &wx, &wy);
    std::ostringstream out;
    out << wx + int(r->min.x) << " " << wy + int(r->min.y) << " " << int(r->max.x - r->min.x) << " "
        << int(r->max.y - r->min.y);
    return out.str();
  }
  if (verb == "screen") {
    // Where the Presentations window draws rest's shared screen: the
    // texture fitted into its child, as "x y w h" on the screen.
    const auto it = app.textures().find(rest);
    const std::string child = windowRect(app, "/##childScreen" + rest + "_");
    if (it == app.textures().end() || child == "none") return "none";
    int x = 0, y = 0, w = 0, h = 0;
    sscanf(child.c_str(), "%d %d %d %d", &x, &y, &w, &h);
    const ImageRect r = fitCentred(ImVec2(float(x), float(y)), ImVec2(float(w), float(h)),
                                   ImVec2(float(it->second.width), float(it->second.height)));
    std::ostringstream out;
    out << int(r.min.x) << " " << int(r.min.y) << " " << int(r.max.x - r.min.x) << " "
        << int(r.max.y - r.min.y);
    return out.str();
  }
  if (verb == "talking") return channel.talk().ownTalking.load() ? "1" : "0";
  if (verb == "freehand") return std::to_string(freehandMode.load());
  if (verb == "sharing") {
    // Whether a capture runs, and its source and type.
    return std::to_string(screenCaptureRunning.load() ? 1 : 0) + " " +
           std::to_string(app.ui.captureSource) + " " + std::to_string(app.ui.captureMode);
  }
  if (verb == "sources") {
    std::string lines;
    for (const auto& [number, source] : sharingWindowState().shareWindowList) {
      lines += "> " + source.listLabel + "\n";
    }
    return lines + "end";
  }
  return std::nullopt;
}

// Runs only as a child of the test below (by name).
TEST(CollabPeer, DISABLED_Program) {
  EXPECT_EQ(test_support::runPeerProgram(&collabCommand), 0);
}

// ---- the test's side ----------------------------------------------------------------------

size_t samplesIn(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(bytes / 2);
}

// dB below full scale of samples [from, to) of a file (-200 for none).
double levelOf(const std::filesystem::path& path, size_t from, size_t to) {
  to = std::min(to, samplesIn(path));
  if (from >= to) return -200;
  std::vector<int16_t> samples(to - from);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * 2));
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * 2));
  samples.resize(static_cast<size_t>(in.gcount()) / 2);
  return voice_test::dbfs(samples);
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
std::optional<Rect> parseRect(const std::string& text) {
  Rect r;
  if (sscanf(text.c_str(), "%d %d %d %d", &r.x, &r.y, &r.w, &r.h) != 4) return std::nullopt;
  return r;
}

// "ID STATE" of a member as a program sees it.
std::optional<int32_t> memberState(ClientPeer& peer, const std::string& name) {
  const std::string reply = peer.ask("member " + name);
  int id = 0;
  char state[16] = {};
  if (sscanf(reply.c_str(), "%d %15s", &id, state) != 2 || std::string(state) == "none") {
    return std::nullopt;
  }
  return std::atoi(state);
}

class CollabEndToEnd : public client_test::DevServerFixture {
 protected:
  static constexpr int kLeft = 20;
  static constexpr int kRight = 1260;
  static constexpr int kWindowWidth = 640;
  static constexpr int kWindowHeight = 400;
  static constexpr int kPhase = 0;
  static constexpr size_t kRate = voice_test::kRate;

  void SetUp() override {
    char pattern[] = "/tmp/qv-collab-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("LP_NUM_THREADS", "2", 1);
    std::string error;
    // Two windows of 1200 x 680 side by side, the shared window below.
    ASSERT_TRUE(display_.start(2480, 1240, error)) << error;
    ASSERT_TRUE(display_.startWindowManager(error)) << error;
    DevServerOptions options;
    options.users = {{"ann", "ann-demo"}, {"bob", "bob-demo"}};
    options.worlds = {"RARidivur"};
    StartServer(options, [&] { social_ = installSocialRoles(*m_server, m_login); });

    // ann's microphone: two minutes of espeak-ng reading, a short pause
    // after each sentence; bob's: silence.
    const std::vector<int16_t> speech =
        voice_test::speakText("The quick brown fox jumps over the lazy dog.", root_.string());
    ASSERT_GT(speech.size(), kRate) << "espeak-ng and sox make ann's speech";
    std::vector<int16_t> spoken;
    while (spoken.size() < 120 * kRate) {
      spoken.insert(spoken.end(), speech.begin(), speech.end());
      spoken.insert(spoken.end(), kRate / 4, 0);
    }
    writeSamples(root_ / "ann.in", spoken);
    writeSamples(root_ / "bob.in", std::vector<int16_t>(120 * kRate, 0));
  }
  void TearDown() override {
    if (HasFailure()) Capture("collab_failure.png");
    ann_.reset();
    bob_.reset();
    if (HasFailure()) {
      // What the programs said, for a failure that shows only in them (a
      // sanitizer's report, a failed start).
      for (const char* name : {"ann", "bob"}) {
        std::ifstream log(root_ / name / "program.log");
        std::deque<std::string> tail;
        for (std::string line; std::getline(log, line);) {
          tail.push_back(line);
          if (tail.size() > 80) tail.pop_front();
        }
        std::cerr << "---- " << name << "'s program.log, its end ----\n";
        for (const std::string& line : tail) std::cerr << line << "\n";
      }
      const std::vector<std::string> server = LogLines();
      std::cerr << "---- the server's log, its end ----\n";
      for (size_t i = server.size() > 80 ? server.size() - 80 : 0; i < server.size(); ++i) {
        std::cerr << server[i] << "\n";
      }
    }
    shared_.stopAnimation();
    shared_.close();
    DevServerFixture::TearDown();
    display_.stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static void writeSamples(const std::filesystem::path& path, const std::vector<int16_t>& s) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
  }

  std::unique_ptr<ClientPeer> StartPeer(const std::string& name, const std::string& password,
                                        int x) {
    auto peer = std::make_unique<ClientPeer>(name, password, kEntry);
    std::string error;
    const std::vector<std::string> env = {
        "QV_TEST_AUDIO_DRIVER=disk",
        "SDL_DISKAUDIOFILEIN=" + (root_ / (name + ".in")).string(),
        "SDL_DISKAUDIOFILE=" + (root_ / (name + ".out")).string(),
    };
    EXPECT_TRUE(peer->start(universePort(), root_, error, env)) << error;
    if (!peer->ok("frames 5") || !peer->ok("move " + std::to_string(x) + " 60") || !peer->logIn()) {
      ADD_FAILURE() << name << " did not log in";
      return nullptr;
    }
    return peer;
  }

  RgbaImage Capture(const std::string& artefact) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(display_.capture(image, error)) << error;
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }

  // The share of probes over rect whose colour is the shared window's
  // pattern at the matching place (the window scaled into rect).
  double PatternShare(const RgbaImage& image, const Rect& r) {
    int hits = 0;
    int probes = 0;
    for (int j = 1; j < 8; ++j) {
      for (int i = 1; i < 8; ++i) {
        const int px = r.x + r.w * i / 8;
        const int py = r.y + r.h * j / 8;
        const int wx = kWindowWidth * i / 8;
        const int wy = kWindowHeight * j / 8;
        const Rgba want = test_support::patternPixel(wx, wy, kPhase);
        const Rgba got = image.at(px, py);
        ++probes;
        if (std::abs(want.r - got.r) < 40 && std::abs(want.g - got.g) < 40 &&
            std::abs(want.b - got.b) < 40) {
          ++hits;
        }
      }
    }
    return static_cast<double>(hits) / probes;
  }

  std::filesystem::path root_;
  test_support::XvfbDisplay display_;
  std::shared_ptr<SocialRoles> social_;
  test_support::TestWindow shared_;
  std::unique_ptr<ClientPeer> ann_;
  std::unique_ptr<ClientPeer> bob_;
};

TEST_F(CollabEndToEnd, TalkShareMuteAndFreehandThroughTheWindows) {
  test_support::TestWindow::Options window;
  window.x = kLeft;
  window.y = 780;
  window.width = kWindowWidth;
  window.height = kWindowHeight;
  window.titleText = "Shared pattern";
  window.pid = static_cast<int32_t>(getpid());
  std::string error;
  ASSERT_TRUE(shared_.open(window, error)) << error;
  // Below the programs' windows, where the window manager may not have put
  // it, and painted again and again (one picture: phase 0 only).
  ASSERT_EQ(test_support::runProgram({"xdotool", "windowmove", "--sync",
                                      std::to_string(shared_.id()), std::to_string(kLeft), "800"}),
            0);
  shared_.startAnimation(100, 1);

  ann_ = StartPeer("ann", "ann-demo", kLeft);
  bob_ = StartPeer("bob", "bob-demo", kRight);
  ASSERT_TRUE(ann_ && bob_);
  ClientPeer& ann = *ann_;
  ClientPeer& bob = *bob_;
  // The audio devices SDL announced at start are opened again with the
  // first input after the login (the main loop's rule); a disk device
  // starts its file again then. Some input to each now, so that happens
  // before anything is measured.
  for (ClientPeer* peer : {&ann, &bob}) {
    ASSERT_TRUE(peer->ok("activate"));
    ASSERT_TRUE(peer->ok("click-at 600 300"));
    ASSERT_TRUE(peer->ok("frames 10"));
  }
  ASSERT_TRUE(ann.waitFor([&] { return ann.ask("member bob") != "absent"; }));
  ASSERT_TRUE(bob.waitFor([&] { return bob.ask("member ann") != "absent"; }));

  // ---- ann talks ----
  // Her microphone in bob's grid: grey while she is silent, green once she
  // talks.
  const Rgba kTalkingGreen{0, 255, 0, 255};
  const Rgba kIdleGrey{128, 128, 128, 255};
  std::optional<Rect> icon = parseRect(bob.ask("item userlist/ann/voice"));
  ASSERT_TRUE(icon);
  const RgbaImage silent = Capture("collab_ann_silent.png");
  EXPECT_TRUE(silent.boxHas(icon->x, icon->y, icon->w, icon->h, kIdleGrey, 12));
  EXPECT_FALSE(silent.boxHas(icon->x, icon->y, icon->w, icon->h, kTalkingGreen, 24));
  ASSERT_TRUE(ann.ok("activate"));
  ASSERT_TRUE(ann.ok("click footer/talk"));
  ASSERT_TRUE(ann.waitFor([&] { return ann.ask("talking") == "1"; }));
  ASSERT_TRUE(bob.waitFor([&] { return memberState(bob, "ann") == VOICE_STATE_TALKING; }));
  const std::filesystem::path heard = root_ / "bob.out";
  const size_t talkSeen = samplesIn(heard);
  ASSERT_TRUE(bob.ok("frames 5"));
  icon = parseRect(bob.ask("item userlist/ann/voice"));
  ASSERT_TRUE(icon);
  const RgbaImage talking = Capture("collab_ann_talking.png");
  EXPECT_TRUE(talking.boxHas(icon->x, icon->y, icon->w, icon->h, kTalkingGreen, 24));

  // ---- ann shares the test window as a presentation ----
  ASSERT_TRUE(ann.ok("click footer/sharing"));
  std::string label;
  ASSERT_TRUE(ann.waitFor([&] {
    for (const std::string& source : ann.report("sources")) {
      if (source.starts_with("Shared pattern:")) label = source;
    }
    return !label.empty();
  }));
  ASSERT_TRUE(ann.ok("click sharing/source"));
  ASSERT_TRUE(ann.ok("click sharing/source/" + label));
  ASSERT_TRUE(ann.ok("click sharing/type"));
  ASSERT_TRUE(ann.ok("click sharing/type/Presentation"));
  std::string sharing;
  ASSERT_TRUE(ann.waitFor([&] {
    sharing = ann.ask("sharing");
    return sharing == "1 " + std::to_string(shared_.id()) + " 1";
  })) << sharing
      << " for window " << shared_.id();
  ASSERT_TRUE(bob.waitFor([&] {
    const std::string size = bob.ask("texture ann");
    return size == std::to_string(kWindowWidth) + " " + std::to_string(kWindowHeight);
  }));
  std::optional<Rect> screen;
  double share = 0;
  ASSERT_TRUE(bob.waitFor(
      [&] {
        screen = parseRect(bob.ask("screen ann"));
        if (!screen) return false;
        share = PatternShare(Capture("collab_presentation.png"), *screen);
        return share > 0.8;
      },
      30s))
      << "pattern share " << share;

  // ---- bob mutes ann from his grid ----
  ASSERT_TRUE(bob.ok("activate"));
  ASSERT_TRUE(bob.ok("click presentations/collapse"));
  // What bob heard since he saw her talk: at least 3 s of it, the last
  // 2.5 s measured.
  ASSERT_TRUE(bob.waitFor([&] { return samplesIn(heard) > talkSeen + 3 * kRate; }));
  const size_t beforeMute = samplesIn(heard);
  ASSERT_TRUE(bob.ok("click userlist/ann/mute"));
  ASSERT_TRUE(bob.waitFor([&] {
    const std::optional<int32_t> s = memberState(bob, "ann");
    return s == VOICE_STATE_MUTED || s == VOICE_STATE_MUTED_TALKING;
  }));
  // What was on its way when bob muted her still plays; then his
  // loudspeaker falls silent, and stays so for 3 s.
  const size_t muted = samplesIn(heard);
  size_t quietFrom = 0;
  ASSERT_TRUE(bob.waitFor(
      [&] {
        const size_t now = samplesIn(heard);
        if (now < muted + kRate / 2 || levelOf(heard, now - kRate / 2, now) > -60) return false;
        quietFrom = now - kRate / 2;
        return true;
      },
      30s))
      << "bob's loudspeaker never fell silent";
  EXPECT_LT(quietFrom, muted + 3 * kRate) << "silent only long after the mute";
  ASSERT_TRUE(bob.waitFor([&] { return samplesIn(heard) > quietFrom + 3 * kRate; }));
  const double loud = levelOf(heard, beforeMute - 5 * kRate / 2, beforeMute);
  const double quiet = levelOf(heard, quietFrom, quietFrom + 3 * kRate);
  RecordProperty("heard_before_mute_dbfs", std::to_string(loud));
  RecordProperty("heard_muted_dbfs", std::to_string(quiet));
  EXPECT_GT(loud, -40) << "ann heard before the mute";
  EXPECT_LT(quiet, -60) << "nothing of ann after it";
  // Her video goes too: the screen's texture ages out; her microphone in
  // bob's grid is struck through in red.
  EXPECT_TRUE(bob.waitFor([&] { return bob.ask("texture ann") == "none"; }));
  ASSERT_TRUE(bob.ok("frames 5"));
  icon = parseRect(bob.ask("item userlist/ann/voice"));
  ASSERT_TRUE(icon);
  const RgbaImage mutedShot = Capture("collab_ann_muted.png");
  EXPECT_TRUE(mutedShot.boxHas(icon->x, icon->y, icon->w, icon->h, Rgba{255, 0, 0, 255}, 24));
  EXPECT_FALSE(mutedShot.boxHas(icon->x, icon->y, icon->w, icon->h, kTalkingGreen, 24));

  // ---- ann switches to freehand and back ----
  ASSERT_TRUE(ann.ok("activate"));
  ASSERT_TRUE(ann.ok("click-at 600 40"));  // away from the Sharing popup: it closes
  for (const char* mode : {"1", "0"}) {
    ASSERT_TRUE(ann.ok("click footer/headset"));
    ASSERT_TRUE(ann.waitFor([&] { return ann.ask("freehand") == mode; })) << mode;
    // The devices reopened, the talk goes on.
    ASSERT_TRUE(ann.ok("frames 10"));
    EXPECT_EQ(ann.ask("talking"), "1") << mode;
    Capture(std::string("collab_ann_freehand_") + mode + ".png");
  }

  // Unmuted, bob hears her again.
  ASSERT_TRUE(bob.ok("activate"));
  ASSERT_TRUE(bob.ok("click userlist/ann/mute"));
  ASSERT_TRUE(bob.waitFor([&] { return memberState(bob, "ann") == VOICE_STATE_TALKING; }));
  // Her words come again: 2 s of his loudspeaker as loud as before.
  const size_t unmuted = samplesIn(heard);
  double again = -200;
  EXPECT_TRUE(bob.waitFor(
      [&] {
        const size_t now = samplesIn(heard);
        if (now < unmuted + 2 * kRate) return false;
        again = levelOf(heard, now - 2 * kRate, now);
        return again > -40;
      },
      30s))
      << "ann not heard again: " << again << " dBFS";
  RecordProperty("heard_unmuted_dbfs", std::to_string(again));
  Capture("collab_ann_unmuted.png");

  EXPECT_TRUE(ann.quit());
  EXPECT_TRUE(bob.quit());
}

}  // namespace
