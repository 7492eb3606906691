// The windows a user can share: a listing of the desktop's windows without
// the ones that make no sense to share, kept per thread, and whether a
// chosen window still exists.
//
// Threads and locks: the sharing window (user-interface thread) and the
// capture thread each list into their own thread's captureWindows and keep
// their own copies; captureWindowsMutex serialises listings and look-ups. It
// is taken with no other lock of the client held and none is taken under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct CaptureSource {
  std::string windowName;  // the title, "unknown" when it has none
  std::string matchName;   // for the automatic source choice; always empty (see below)
  std::string ownerName;   // the owning application
  std::string label;       // windowName:ownerName
  std::string listLabel;   // the same text; what the sharing window lists
  int64_t windowNumber = 0;
};

// Window number to source, ascending.
using CaptureWindowMap = std::map<int64_t, CaptureSource>;

std::mutex& captureWindowsMutex();

// Lists the windows into the calling thread's captureWindows (replacing
// them) and copies the result into *out unless out is that map itself (or
// null). A desktop without a window service lists nothing.
void listCaptureWindows(CaptureWindowMap* out);

// False for 0 (the whole screen); else true when the number is not in the
// calling thread's last listing (so true before the thread's first listing).
bool isWindowGone(uint64_t windowNumber);

// The listing callback: skips a window whose number or owner process id is 0,
// whose owner name is missing or empty, whose title is missing (taken as
// "unknown"), "unknown" or "Item-0", or whose owner is one of the other
// desktop's system programs; otherwise inserts its CaptureSource into the
// calling thread's captureWindows.
void onCaptureWindow(int64_t windowNumber, int32_t ownerPid, const char* windowName,
                     const char* ownerName);

// Inserts source under key unless the key is present (the entry already there
// stays).
void insertCaptureSource(CaptureWindowMap& map, int64_t key, CaptureSource&& source);

std::string joinWithColon(const std::string& text);

// The calling thread's captureWindows (tests).
const CaptureWindowMap& threadCaptureWindows();
