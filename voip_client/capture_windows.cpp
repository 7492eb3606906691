// The shareable windows, per thread.
#include "voip_client/capture_windows.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/window_capture.h"

namespace {

// Being thread-local, a listing made on one thread leaves the answers of isWindowGone on another
// thread unchanged.
thread_local CaptureWindowMap captureWindows;

// The system programs of the other desktop the client also runs on; kept so
// a window list from there reads the same. Exact, case-sensitive names.
constexpr std::array<std::string_view, 6> kSystemOwners = {
    "Dock", "Spotlight", "Window Server", "SystemUIServer", "Control Centre", "TextInputMenuAgent"};

}  // namespace

std::mutex& captureWindowsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string joinWithColon(const std::string& text) {
  return text + ":";
}

void insertCaptureSource(CaptureWindowMap& map, int64_t key, CaptureSource&& source) {
  // try_emplace keeps the first entry. The listing clears the map beforehand, so a present key
  // means the same number was reported twice in one listing.
  map.try_emplace(key, std::move(source));
}

void onCaptureWindow(int64_t windowNumber, int32_t ownerPid, const char* windowName,
                     const char* ownerName) {
  if (windowNumber == 0 || ownerPid == 0) return;
  if (ownerName == nullptr || *ownerName == '\0') return;
  const std::string name = windowName != nullptr ? windowName : "unknown";
  if (name == "Item-0" || name == "unknown") return;
  for (std::string_view system : kSystemOwners) {
    if (system == ownerName) return;
  }
  CaptureSource source;
  source.windowName = name;
  source.ownerName = ownerName;
  // A window "Notes" owned by "Editor" gets the label "Notes:Editor". A title that is present but
  // empty passes the checks above and gives ":Editor".
  source.label = joinWithColon(source.windowName) + source.ownerName;
  source.listLabel = source.label;
  source.windowNumber = windowNumber;
  insertCaptureSource(captureWindows, windowNumber, std::move(source));
}

void listCaptureWindows(CaptureWindowMap* out) {
  std::lock_guard lock(captureWindowsMutex());
  // Without this, closed windows would stay listed and a renamed one would keep its old title,
  // since inserting does not overwrite.
  captureWindows.clear();
  platform::windowCapture().listWindows(
      [](const platform::ListedWindow& w) {
        onCaptureWindow(static_cast<int64_t>(w.windowNumber), w.ownerPid,
                        w.hasWindowName ? w.windowName.c_str() : nullptr, w.ownerName.c_str());
      },
      platform::CaptureLog::Quiet);
  if (out != nullptr && out != &captureWindows) *out = captureWindows;
}

bool isWindowGone(uint64_t windowNumber) {
  if (windowNumber == 0) return false;
  std::lock_guard lock(captureWindowsMutex());
  // The map's keys are signed, so the number is cast here just as the listing casts it.
  return captureWindows.count(static_cast<int64_t>(windowNumber)) == 0;
}

const CaptureWindowMap& threadCaptureWindows() {
  // A reference to the live map, not a copy: the next listing on this thread changes it.
  return captureWindows;
}
