// The session's timing rules, shared by the session thread and the
// client-event handlers. Milliseconds are session milliseconds
// (sessionNowMs), seconds are wall-clock seconds.
#pragma once

#include <cstdint>

namespace session_timing {
// A step that has not completed by then counts as stuck.
inline constexpr int64_t kStepDeadlineMs = 19000;
// A room without a voice-cast server is left for the default room after this.
inline constexpr int64_t kNoVoipcastDeadlineMs = 5000;
inline constexpr int64_t kWorldListIntervalMs = 27000;
inline constexpr int64_t kJournalRefreshSeconds = 240;
}  // namespace session_timing
