// The X11 window list on a private Xvfb, with and without a window manager:
// which windows are listed, with which title, process and owner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/window_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_fixture.h"
#include "tests/support/test_window.h"

namespace {

using platform::CaptureLog;
using platform::ListedWindow;
using test_support::TestWindow;

// Takes one listing as a map from window number to entry, so a window reported twice would show up
// once. A failed listing is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
std::map<uint64_t, ListedWindow> listNow() {
  std::map<uint64_t, ListedWindow> out;
  EXPECT_TRUE(platform::x11WindowCapture().listWindows(
      [&](const ListedWindow& w) { out[w.windowNumber] = w; }, CaptureLog::Loud));
  return out;
}

// Lists until pred holds (a window manager maps and publishes windows on
// its own time), at most about five seconds.
template <typename Pred>
std::map<uint64_t, ListedWindow> listUntil(Pred pred) {
  // The last listing is returned even when pred never held, so callers have to check the result
  // again. The five seconds are 500 rounds of 10 ms, plus the time the listings take.
  std::map<uint64_t, ListedWindow> windows;
  for (int i = 0; i < 500; ++i) {
    windows = listNow();
    if (pred(windows)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return windows;
}

// One row of the table: a window to open and what the list should say of it. The names are
// compared just for rows with listed set. hasName tells a window without a title from one whose
// title is empty.
struct Expected {
  const char* what;
  TestWindow::Options options;
  bool listed;
  bool hasName;
  const char* windowName;
  const char* ownerName;  // "sleep" marks the process-name fallback
};

class WindowListX11 : public test_support::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A fatal assertion in the base SetUp leaves that function alone, so its failure has to be
    // looked for here before going on without a desktop.
    if (HasFatalFailure()) return;
    std::string error;
    // The test windows claim this process as their owner. Windows carrying the test's own process
    // id are left out of the list, as the "own window" row checks, so another live process is
    // needed.
    ASSERT_TRUE(sleeper_.start({"sleep", "600"}, error)) << error;
    // Until it executes the program, a new child still bears the name of its parent, and the
    // process-name fallback would then report that instead of "sleep".
    ASSERT_TRUE(test_support::waitForProcessName(sleeper_.pid(), "sleep"));
  }

  std::vector<Expected> cases() {
    const int32_t other = sleeper_.pid();
    // Builds the options of one row. An empty cls leaves the window without a class, pid 0 stands
    // for no process id, and type is empty for an ordinary window.
    auto with = [&](const char* title, TestWindow::Title form, const char* cls, int32_t pid,
                    const char* type = "") {
      TestWindow::Options o;
      o.titleText = title;
      o.title = form;
      o.className = cls;
      o.pid = pid;
      o.windowType = type;
      o.width = 120;
      o.height = 80;
      return o;
    };
    using T = TestWindow::Title;
    return {
        {"UTF-8 title and class", with("Notes \u00e9t\u00e9", T::NetWmName, "TextEdit", other),
         true, true, "Notes \u00e9t\u00e9", "TextEdit"},
        {"WM_NAME only", with("Legacy", T::WmNameOnly, "Xterm", other), true, true, "Legacy",
         "Xterm"},
        {"no title", with("", T::Absent, "Untitled", other), true, false, "", "Untitled"},
        {"no class: process name", with("Plain", T::NetWmName, "", other), true, true, "Plain",
         "sleep"},
        {"no process id", with("Orphan", T::NetWmName, "Orphan", 0), true, true, "Orphan",
         "Orphan"},
        {"dock", with("Panel", T::NetWmName, "Panel", other, "DOCK"), false, false, "", ""},
        {"desktop", with("Desk", T::NetWmName, "Desk", other, "DESKTOP"), false, false, "", ""},
        {"notification", with("Note", T::NetWmName, "Notify", other, "NOTIFICATION"), false, false,
         "", ""},
        {"tooltip", with("Tip", T::NetWmName, "Tip", other, "TOOLTIP"), false, false, "", ""},
        {"menu", with("Menu", T::NetWmName, "Menu", other, "MENU"), false, false, "", ""},
        {"own window", with("Mine", T::NetWmName, "Mine", static_cast<int32_t>(getpid())), false,
         false, "", ""},
    };
  }

  test_support::ChildProcess sleeper_;
};

TEST_P(WindowListX11, ListsShareableWindowsWithTitleProcessAndOwner) {
  const std::vector<Expected> table = cases();
  // Entry i belongs to row i of the table, and the checks below rely on that. The windows stay
  // open until the test ends, and the pointers keep each one in place while the vector grows.
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (const Expected& row : table) {
    windows.push_back(std::make_unique<TestWindow>());
    std::string error;
    ASSERT_TRUE(windows.back()->open(row.options, error)) << row.what << ": " << error;
  }
  // The last listed row is the "no process id" one; wait for the window
  // manager to publish every window that should be there.
  auto listed = listUntil([&](const auto& list) {
    // Waits just for the rows that should appear. Rows that should not are judged afterwards on
    // this same listing, when the others have already been published.
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].listed && list.count(windows[i]->id()) == 0) return false;
    }
    return true;
  });
  for (size_t i = 0; i < table.size(); ++i) {
    const Expected& row = table[i];
    SCOPED_TRACE(row.what);
    auto it = listed.find(windows[i]->id());
    // Checks both directions: a missing window and one that should have been hidden each fail. It
    // is fatal because the lines below read through the iterator.
    ASSERT_EQ(it != listed.end(), row.listed);
    if (!row.listed) continue;
    EXPECT_EQ(it->second.hasWindowName, row.hasName);
    EXPECT_EQ(it->second.windowName, row.windowName);
    EXPECT_EQ(it->second.ownerName, row.ownerName);
    // For the "no process id" row this expects 0, so the owner's name there has come from the
    // class alone.
    EXPECT_EQ(it->second.ownerPid, row.options.pid);
  }
  // Nothing but test windows (and nothing of the window manager's own).
  for (const auto& [number, window] : listed) {
    bool ours = false;
    for (const auto& w : windows) ours = ours || w->id() == number;
    EXPECT_TRUE(ours) << "unexpected window " << window.windowName << ":" << window.ownerName;
  }
}

TEST_P(WindowListX11, ListingIsStableAndAClosedWindowIsGoneFromTheNext) {
  TestWindow a, b;
  std::string error;
  TestWindow::Options options;
  options.pid = sleeper_.pid();
  options.titleText = "First";
  ASSERT_TRUE(a.open(options, error)) << error;
  options.titleText = "Second";
  options.x = 200;
  ASSERT_TRUE(b.open(options, error)) << error;
  auto first = listUntil([&](const auto& l) { return l.count(a.id()) && l.count(b.id()); });
  // Exactly two, so a stray window fails here. With the second listing also at two, looking up
  // each number of the first shows that both hold the same windows.
  ASSERT_EQ(first.size(), 2u);
  auto second = listNow();
  ASSERT_EQ(second.size(), 2u);
  for (const auto& [number, window] : first) {
    EXPECT_EQ(second.at(number).windowName, window.windowName);
    EXPECT_EQ(second.at(number).ownerName, window.ownerName);
  }
  // The number is kept before closing, because the checks afterwards still need it to look for the
  // window.
  const uint64_t closed = a.id();
  a.close();
  auto third = listUntil([&](const auto& l) { return l.count(closed) == 0; });
  EXPECT_EQ(third.count(closed), 0u);
  // The other window must remain; an empty listing would also have satisfied the wait above.
  EXPECT_EQ(third.count(b.id()), 1u);
}

TEST_P(WindowListX11, UnmappedWindowIsNotListed) {
  TestWindow shown;
  std::string error;
  TestWindow::Options options;
  options.pid = sleeper_.pid();
  ASSERT_TRUE(shown.open(options, error)) << error;
  // Seen in the list first, since otherwise its absence after unmapping would prove nothing.
  auto before = listUntil([&](const auto& l) { return l.count(shown.id()) != 0; });
  ASSERT_EQ(before.count(shown.id()), 1u);
  shown.unmap();
  auto after = listUntil([&](const auto& l) { return l.count(shown.id()) == 0; });
  EXPECT_EQ(after.count(shown.id()), 0u);
}

// Each test of the fixture runs twice: false is the bare display, true the one with a window
// manager.
INSTANTIATE_TEST_SUITE_P(WindowManager, WindowListX11, ::testing::Values(false, true),
                         test_support::desktopName);

TEST(WindowListNull, ListsNothingAndFails) {
  int calls = 0;
  EXPECT_FALSE(platform::nullWindowCapture().listWindows([&](const ListedWindow&) { ++calls; },
                                                         CaptureLog::Quiet));
  EXPECT_EQ(calls, 0);
}

TEST(WindowListNoDisplay, DefaultServiceFallsBackToNull) {
  // Xlib takes its default display from this variable, so it is removed before anything below asks
  // for one.
  unsetenv("DISPLAY");
  EXPECT_FALSE(platform::x11DisplayAvailable());
  // The addresses are compared, so the default must be the null service object itself and not
  // merely another one that fails alike.
  EXPECT_EQ(&platform::windowCapture(), &platform::nullWindowCapture());
  EXPECT_FALSE(platform::windowCapture().getFrame(0, -1, -1, nullptr, CaptureLog::Quiet));
}

}  // namespace
