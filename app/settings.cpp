// Sections: process-wide values, reader, writer.
#include "app/settings.h"

#include <SDL.h>

#include <cstring>
#include <memory>

#include "app/settings_credentials.h"
#include "app/settings_format.h"

// ===== process-wide values =====

std::string savedCaptureDevice;
std::string savedPlaybackDevice;
float savedInputLevel = 1.0f;
float savedOutputLevel = 1.0f;
float mixLevel = 0.3f;
std::vector<std::string> programArguments;

namespace {

// Null until loadUserSettings or the first saveUserSettings opens the store. A later load replaces
// it, so don't hold on to the pointer from userCredentialKeeper across a load.
std::unique_ptr<CredentialKeeper> keeper;
SettingsFileWriter fileWriter;
// Starts as a success so that a failure of the very first save counts as a change and is logged.
SettingsWrite lastResult = SettingsWrite::Written;

// Copies text into a C field of size bytes, cut to size - 1 and terminated.
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  // Zeroing the whole rest terminates the text and removes the tail of a longer earlier one. With
  // N = 8, "abcdefghij" keeps "abcdefg" and one zero.
  std::memset(field + n, 0, N - n);
}

}  // namespace

CredentialKeeper* userCredentialKeeper() {
  return keeper.get();
}

// ===== reader =====

void loadUserSettings(UiState& ui) {
  // Finishes the old keeper's pending write before a second store is opened on the same entry.
  if (keeper) keeper->stop();
  keeper = std::make_unique<CredentialKeeper>(openCredentialStore(kCredentialEntry));

  const std::string path = userSettingsPath();
  std::string text;
  const bool read = readSettingsFile(path, text) == SettingsRead::Read;
  // What was known of the file is dropped first. After a failed read nothing is remembered, so the
  // next save writes even if its text is all defaults.
  fileWriter.forget();
  if (read) fileWriter.remember(path, text);

  UserSettings s = parseUserSettings(text, packBackgroundColor(ui.backgroundColor));
  copyField(ui.loginNameField, s.name);
  // This branch skips keeper->load(), so the keeper knows no stored password and the next save
  // hands this one over unconditionally.
  if (!s.auth.empty()) {
    // A file of an earlier version; the next save moves it to the store.
    copyField(ui.passwordField, s.auth);
  } else {
    std::string stored = keeper->load();
    copyField(ui.passwordField, stored);
    wipeSecret(stored);
  }
  wipeSecret(s.auth);
  unpackBackgroundColor(s.backgroundColor, ui.backgroundColor);
  savedCaptureDevice = s.captureDevice;
  savedInputLevel = s.inputLevel;
  savedPlaybackDevice = s.playbackDevice;
  savedOutputLevel = s.outputLevel;
  mixLevel = s.mixLevel;
}

// ===== writer =====

SettingsWrite saveUserSettings(UiState& ui) {
  UserSettings s;
  // strnlen bounds the scan to the field, even if it holds no terminator.
  s.name.assign(ui.loginNameField, strnlen(ui.loginNameField, sizeof ui.loginNameField));
  s.backgroundColor = packBackgroundColor(ui.backgroundColor);
  s.captureDevice = savedCaptureDevice;
  s.inputLevel = savedInputLevel;
  s.playbackDevice = savedPlaybackDevice;
  s.outputLevel = savedOutputLevel;
  s.mixLevel = mixLevel;

  if (!keeper) keeper = std::make_unique<CredentialKeeper>(openCredentialStore(kCredentialEntry));
  std::string password(ui.passwordField, strnlen(ui.passwordField, sizeof ui.passwordField));
  // The store write runs on the keeper's thread. Its failure shows in failedWrites(), not in the
  // result returned here, which concerns the file alone.
  keeper->save(password);
  wipeSecret(password);

  const SettingsWrite result = fileWriter.write(userSettingsPath(), formatUserSettings(s));
  if (settingsWriteOk(result)) {
    ui.settingsSaved = true;
  } else if (result != lastResult) {
    SDL_Log("Settings not saved: %s\n", settingsWriteText(result));
  }
  lastResult = result;
  return result;
}

// The keeper is stopped but kept, so a later save can still use it.
void stopUserSettings() {
  if (keeper) keeper->stop();
}
