// The program's user settings: the process-wide values the settings file
// holds, its reader (loadUserSettings, at start-up) and its writer
// (saveUserSettings, when the session becomes voice-ready and whenever the
// Settings window changes something).
//
// The password is not in the file: it goes to the desktop's credential store
// through a CredentialKeeper, which writes from a thread of its own and only
// when the password changed.
//
// Threads: everything here belongs to the user-interface thread. The voice
// engine reads the saved devices and levels through the collab channel's
// hooks, which main registers and which run on that thread too.
#pragma once

#include <string>
#include <vector>

#include "app/settings_file.h"
#include "app/ui/ui_state.h"

class CredentialKeeper;

// ---- process-wide values -------------------------------------------------------
extern std::string savedCaptureDevice;   // audio_in; empty for none
extern std::string savedPlaybackDevice;  // audio_out; empty for none
extern float savedInputLevel;            // 0 to 1; copied into the capture volume
extern float savedOutputLevel;           // 0 to 1; copied into the playback volume
extern float mixLevel;                   // 0 to 1; read and written back, used by nothing
extern std::vector<std::string> programArguments;

// ---- reader and writer -----------------------------------------------------------

// Fills the name and password fields, the background colour and the values
// above from the settings file (defaults where it is missing or cut short),
// and the password from the credential store when the file has none. Opens
// the credential store (the secret service when one answers, else the null
// backend). Reports nothing: a missing or unreadable file gives defaults.
void loadUserSettings(UiState& ui);

// Writes the settings file when its text changed, and hands the password to
// the credential store when it changed. Written and Unchanged are success
// and set settingsSaved; any other result leaves settingsSaved alone and is
// logged once per change of result (never with a secret).
SettingsWrite saveUserSettings(UiState& ui);

// Writes a pending password and ends the credential writer's thread
// (shut-down). Harmless when nothing runs.
void stopUserSettings();

// The keeper opened by loadUserSettings, or null before (tests).
CredentialKeeper* userCredentialKeeper();
