/*
 * Turns readings into what the footer shows and keeps no state of its own: the hint's deadline
 * belongs to the caller, who passes it by reference. A level meter uses meterFraction twice, on
 * the RMS to decide whether the bar shows and on the peak for its length. The state from
 * talkButtonState is the input of talkStatusText. The lists built by deviceList and
 * shareSourceEntries can be searched with resolveDeviceChoice and shownShareEntry for the entry to
 * show.
 */
#include "app/ui/footer_rules.h"

#include <algorithm>
#include <cmath>

#include "voip_client/talk_control.h"

// ===== level meters =====

float meterFraction(uint32_t value) {
  constexpr float kFullScale = 32767.0f;
  const float v = static_cast<float>(std::min<uint32_t>(value, 32767));
  // The test for 0 keeps log10 from giving minus infinity. 3277 is a tenth of full scale, so -20
  // dB, and the result is 1 - 20/60, about 0.67.
  const float db = v > 0 ? 20.0f * std::log10(v / kFullScale) : -60.0f;
  return 1.0f + std::max(db, -60.0f) / 60.0f;
}

std::optional<float> meterLength(const MeterReading& r) {
  if (!r.active || r.peak < 1 || r.rms < 1) return std::nullopt;
  if (!(meterFraction(r.rms) > 0)) return std::nullopt;
  return kMeterLength * meterFraction(r.peak);
}

// ===== talk button =====

TalkButton talkButtonState(bool ownTalking, int32_t ownSessionId, uint8_t ownFlags,
                           int32_t talkPermissions) {
  if (ownTalking) return TalkButton::Talking;
  const bool member = ownSessionId >= 1 && ownSessionId <= 100001;
  const bool mayTalk =
      (ownFlags & VOICE_USER_MAY_SPEAK) != 0 || (talkPermissions & talk::kPermitModerator) != 0;
  return member && mayTalk ? TalkButton::MayTalk : TalkButton::Moderated;
}

const char* talkStatusText(TalkButton state) {
  switch (state) {
    case TalkButton::Talking:
      break;
    case TalkButton::MayTalk:
      return "Microfone off";
    case TalkButton::Moderated:
      return "Moderated";
  }
  return nullptr;
}

// ===== hint =====

bool hintShows(bool hovered, uint64_t frameStartMs, int64_t& hintDeadlineMs) {
  if (!hovered) return false;
  // Set once, on the first hovered frame: 10000 gives 11500. After that time the hint stays off
  // until the caller puts the deadline back to 0.
  if (hintDeadlineMs == 0) hintDeadlineMs = static_cast<int64_t>(frameStartMs + kHintMs);
  return static_cast<int64_t>(frameStartMs) < hintDeadlineMs;
}

// ===== device lists =====

std::vector<std::string> deviceList(int count, const std::function<const char*(int)>& nameOf,
                                    const char* defaultName) {
  std::vector<std::string> names;
  if (count >= 2) names.emplace_back(defaultName);
  for (int i = 0; i < count; ++i) {
    const char* name = nameOf(i);
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

int32_t resolveDeviceChoice(int32_t choice, const std::vector<std::string>& entries, size_t offered,
                            std::string_view saved) {
  const size_t n = std::min(entries.size(), offered);
  if (choice != 0 && choice >= 0 && static_cast<size_t>(choice) < n) return choice;
  for (size_t i = 1; i < n; ++i) {
    if (entries[i] == saved) return static_cast<int32_t>(i);
  }
  if (n > 0 && entries[0] == saved) return 0;
  // Without a match even a choice past the entries comes back unchanged, so a caller must check it
  // before using it as an index.
  return choice;
}

// ===== sharing =====

std::vector<std::string> shareSourceEntries(const CaptureWindowMap& windows) {
  std::vector<std::string> entries = {kAutoSourceEntry, kDesktopEntry};
  for (const auto& [number, source] : windows) {
    if (entries.size() >= kShareSourceLimit) break;
    entries.push_back(source.listLabel);
  }
  return entries;
}

std::optional<size_t> shownShareEntry(const std::vector<std::string>& entries,
                                      std::string_view label) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == label) return i;
  }
  return std::nullopt;
}
