// The shareable windows: the skip rules and labels, the per-thread list and
// isWindowGone, on a scripted window service and on a real X display with
// and without a window manager.
#include "voip_client/capture_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/window_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_fixture.h"
#include "tests/support/test_window.h"

namespace {

using platform::CaptureLog;
using platform::ListedWindow;

// A window service that lists what the test says.
class ScriptedWindows : public platform::WindowCapture {
 public:
  // The constructor makes this object the process-wide window service and the destructor takes it
  // away, so one may exist at a time and listings must end before it goes.
  ScriptedWindows() { platform::setWindowCapture(this); }
  ~ScriptedWindows() override { platform::setWindowCapture(nullptr); }
  // The mutex stays locked while fn runs, so fn must not change windows; a test that edits the
  // list has to take the same mutex.
  bool listWindows(const platform::ListedWindowFn& fn, CaptureLog) override {
    std::lock_guard lock(mutex);
    for (const ListedWindow& w : windows) fn(w);
    return true;
  }
  bool getFrame(uint64_t, int, int, const platform::WindowImageFn&, CaptureLog) override {
    return false;
  }
  std::mutex mutex;
  std::vector<ListedWindow> windows;
};

struct SkipCase {
  const char* what;
  int64_t number;
  int32_t pid;
  const char* title;  // null: no title
  const char* owner;  // null: no owner name
  bool listed;
  const char* label;
};

TEST(CaptureWindowRules, SkipRulesAndLabels) {
  const SkipCase cases[] = {
      {"a window titled Notes of TextEdit", 7, 100, "Notes", "TextEdit", true, "Notes:TextEdit"},
      {"no title", 8, 100, nullptr, "TextEdit", false, ""},
      {"titled unknown", 9, 100, "unknown", "TextEdit", false, ""},
      {"titled Item-0", 10, 100, "Item-0", "TextEdit", false, ""},
      {"empty title is listed as it is", 11, 100, "", "TextEdit", true, ":TextEdit"},
      {"window number 0", 0, 100, "Notes", "TextEdit", false, ""},
      {"process id 0", 12, 0, "Notes", "TextEdit", false, ""},
      {"no owner name", 13, 100, "Notes", nullptr, false, ""},
      {"empty owner name", 14, 100, "Notes", "", false, ""},
      {"Control Centre (-re) is a system program", 15, 100, "Main", "Control Centre", false, ""},
      {"Control Center (-er) is not", 16, 100, "Main", "Control Center", true,
       "Main:Control Center"},
      {"Dock", 17, 100, "Dock", "Dock", false, ""},
      {"Spotlight", 18, 100, "Search", "Spotlight", false, ""},
      {"Window Server", 19, 100, "Menubar", "Window Server", false, ""},
      {"SystemUIServer", 20, 100, "Clock", "SystemUIServer", false, ""},
      {"TextInputMenuAgent", 21, 100, "Input", "TextInputMenuAgent", false, ""},
      {"owner names compare case-sensitively", 22, 100, "Bar", "dock", true, "Bar:dock"},
  };
  // Each case has its own window number, because a shared number could find an entry left by an
  // earlier case.
  std::thread([&] {  // a fresh thread: a fresh captureWindows
    for (const SkipCase& c : cases) {
      SCOPED_TRACE(c.what);
      onCaptureWindow(c.number, c.pid, c.title, c.owner);
      const CaptureWindowMap& map = threadCaptureWindows();
      auto it = map.find(c.number);
      // An entry under number 0 does not count as a listed window: 0 stands for the whole screen,
      // which isWindowGone reports as present even with an empty list.
      ASSERT_EQ(it != map.end() && c.number != 0, c.listed);
      // Cases with a null title or owner end here; comparing a std::string with a null pointer
      // below would be undefined.
      if (!c.listed) continue;
      EXPECT_EQ(it->second.label, c.label);
      EXPECT_EQ(it->second.listLabel, c.label);
      EXPECT_EQ(it->second.windowName, c.title);
      EXPECT_EQ(it->second.ownerName, c.owner);
      EXPECT_TRUE(it->second.matchName.empty());
      EXPECT_EQ(it->second.windowNumber, c.number);
    }
  })
      .join();
}

TEST(CaptureWindowRules, InsertKeepsTheEntryAlreadyThere) {
  CaptureWindowMap map;
  CaptureSource first;
  first.label = "first";
  insertCaptureSource(map, 5, std::move(first));
  CaptureSource second;
  second.label = "second";
  insertCaptureSource(map, 5, std::move(second));
  EXPECT_EQ(map.at(5).label, "first");
  EXPECT_EQ(joinWithColon("Notes"), "Notes:");
}

TEST(CaptureWindowList, IsWindowGoneAnswersFromThisThreadsLastListing) {
  ScriptedWindows windows;
  windows.windows = {{42, 100, true, "Notes", "TextEdit"}};
  // The list belongs to the thread, so the checks run on a new one whose list is empty at first.
  // The lambda uses windows by reference, and the join keeps it alive for that long.
  std::thread([&] {
    EXPECT_FALSE(isWindowGone(0));  // the whole screen, with an empty list
    EXPECT_TRUE(isWindowGone(42));  // never listed on this thread
    CaptureWindowMap first, second;
    listCaptureWindows(&first);
    EXPECT_FALSE(isWindowGone(42));
    std::thread([] { EXPECT_TRUE(isWindowGone(42)); }).join();  // another thread's list
    // The second listing must fill an empty map again although this thread's own list already
    // holds window 42.
    listCaptureWindows(&second);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.at(42).label, second.at(42).label);
    {
      // The inner scope releases the mutex before the next listing: listWindows locks it on this
      // same thread and would otherwise deadlock.
      std::lock_guard lock(windows.mutex);
      windows.windows.clear();
    }
    EXPECT_FALSE(isWindowGone(42));  // only the next listing tells
    // With a null map only the thread's own list is renewed, which is enough for isWindowGone.
    listCaptureWindows(nullptr);
    EXPECT_TRUE(isWindowGone(42));
    EXPECT_FALSE(isWindowGone(0));
  }).join();
}

// The real desktop: test windows with known titles and classes are listed
// with their labels, an untitled one is not, a closed one is gone after the
// next listing.
class CaptureWindowsX11 : public test_support::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so it has to be checked here
    // before the rest runs without a desktop.
    if (HasFatalFailure()) return;
    std::string error;
    // A living process lends its id to the test windows. Its name must already read sleep, since
    // the window without a class takes its owner name from there.
    ASSERT_TRUE(owner_.start({"sleep", "600"}, error)) << error;
    ASSERT_TRUE(test_support::waitForProcessName(owner_.pid(), "sleep"));
  }
  test_support::ChildProcess owner_;
};

TEST_P(CaptureWindowsX11, ListedWithLabelsUntitledLeftOutClosedGone) {
  using test_support::TestWindow;
  auto options = [&](const char* title, TestWindow::Title form, const char* cls) {
    TestWindow::Options o;
    o.titleText = title;
    o.title = form;
    o.className = cls;
    o.pid = owner_.pid();
    o.width = 100;
    o.height = 80;
    return o;
  };
  TestWindow notes, legacy, untitled, plain;
  std::string error;
  ASSERT_TRUE(notes.open(options("Notes", TestWindow::Title::NetWmName, "TextEdit"), error));
  ASSERT_TRUE(legacy.open(options("Terminal", TestWindow::Title::WmNameOnly, "XTerm"), error));
  ASSERT_TRUE(untitled.open(options("", TestWindow::Title::Absent, "Untitled"), error));
  ASSERT_TRUE(plain.open(options("Plain", TestWindow::Title::NetWmName, ""), error));

  CaptureWindowMap list;
  // Opened windows need not show up at once, so the listing is repeated: up to 500 times with 10
  // ms between, about five seconds in all.
  for (int i = 0; i < 500 && list.size() < 3; ++i) {
    listCaptureWindows(&list);
    if (list.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.at(static_cast<int64_t>(notes.id())).label, "Notes:TextEdit");
  EXPECT_EQ(list.at(static_cast<int64_t>(legacy.id())).label, "Terminal:XTerm");
  EXPECT_EQ(list.at(static_cast<int64_t>(plain.id())).label, "Plain:sleep");
  EXPECT_EQ(list.count(static_cast<int64_t>(untitled.id())), 0u);
  EXPECT_FALSE(isWindowGone(notes.id()));
  // The untitled window is still open but was left out of the list, and isWindowGone goes by the
  // list.
  EXPECT_TRUE(isWindowGone(untitled.id()));

  // The id is read before closing, so the later checks do not depend on what id() gives for a
  // closed window.
  const uint64_t closed = notes.id();
  notes.close();
  EXPECT_FALSE(isWindowGone(closed));  // until the next listing
  for (int i = 0; i < 500 && list.count(static_cast<int64_t>(closed)) != 0; ++i) {
    listCaptureWindows(&list);
  }
  EXPECT_EQ(list.count(static_cast<int64_t>(closed)), 0u);
  EXPECT_TRUE(isWindowGone(closed));
  EXPECT_EQ(list.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CaptureWindowsX11, ::testing::Values(false, true),
                         test_support::desktopName);

}  // namespace
