// The footer's rules that need no window: the level meters, the talk
// button's state and status text, the hint's timing, the device lists of
// the Settings popup and the choice they show, the source and share-type
// lists of the Sharing popup.
//
// Pure functions; the footer and its popups (app/ui/footer_settings.h)
// apply them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voip_client/capture_windows.h"

// ===== level meters =====

// 0 at -60 dB of full scale (32767) and below, 1 at full scale.
float meterFraction(uint32_t value);

struct MeterReading {
  bool active = false;  // the meter's direction runs (capture: and the user talks)
  uint32_t peak = 0;
  uint32_t rms = 0;
};

// The bar's length in units (238 at full scale), or nullopt when the meter
// is hidden: not active, a value below 1, or an RMS at -60 dB or below.
std::optional<float> meterLength(const MeterReading& reading);

inline constexpr float kMeterLength = 238.0f;
inline constexpr float kMeterHeight = 5.0f;
inline constexpr float kMeterRight = 248.0f;         // units from the display's right edge
inline constexpr float kCaptureMeterBottom = 40.5f;  // units from the display's bottom edge
inline constexpr float kPlaybackMeterBottom = 32.5f;

// ===== talk button =====

enum class TalkButton {
  Talking,    // pressing stops the talk
  MayTalk,    // pressing starts it
  Moderated,  // no right to speak: no action
};

// ownFlags: the userFlags entry of ownSessionId.
TalkButton talkButtonState(bool ownTalking, int32_t ownSessionId, uint8_t ownFlags,
                           int32_t talkPermissions);
// The status line of the footer for the button's state; null for none.
const char* talkStatusText(TalkButton state);

// ===== hint =====

inline constexpr uint64_t kHintMs = 1500;

// A hovered button starts the hint's time (hintDeadlineMs 0: none yet); the
// hint shows until its deadline. True while it shows.
bool hintShows(bool hovered, uint64_t frameStartMs, int64_t& hintDeadlineMs);

// ===== device lists =====

// Entries beyond these are not offered.
inline constexpr size_t kOfferedDevices = 16;

// The list of one direction: the default entry (defaultName) first when two
// or more devices exist, then every device that has a name, in order.
std::vector<std::string> deviceList(int count, const std::function<const char*(int)>& nameOf,
                                    const char* defaultName);

// The entry a device list shows. A choice of 0, or one past the entries,
// turns to the entry that holds the saved device, one after the first
// taking precedence; without one it stays.
int32_t resolveDeviceChoice(int32_t choice, const std::vector<std::string>& entries, size_t offered,
                            std::string_view saved);

// The entry stands for the system default ("Default Input", "Default
// Output").
inline bool isDefaultEntry(std::string_view entry) {
  return entry.starts_with("Default");
}

// ===== sharing =====

inline constexpr const char* kAutoSourceEntry = "Quillmere 3D View & Desktop (auto)";
inline constexpr const char* kDesktopEntry = "Desktop";
inline constexpr size_t kShareSourceLimit = 128;

// "… (auto)", "Desktop", then the windows' list labels, 128 at most.
std::vector<std::string> shareSourceEntries(const CaptureWindowMap& windows);
// The entry whose text is label, or nullopt (then entry 0 is a new choice).
std::optional<size_t> shownShareEntry(const std::vector<std::string>& entries,
                                      std::string_view label);

inline constexpr const char* kShareTypeEntries[] = {"Thumbnail only", "Presentation"};
