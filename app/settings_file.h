// Where the user settings file lives, and how it is read and replaced.
//
// Location, the first that applies:
//   1. <preference directory>/velmo3d_user_settings.ini, when SDL gives a
//      preference directory of "Velmo3D"/"collab" that starts with a
//      printable character;
//   2. $HOME/Library/Application Support/Velmo3D_user_settings.ini, when
//      HOME is set and not empty;
//   3. user_settings.ini in the working directory.
// A candidate whose path would not fit kSettingsPathLimit is skipped, never
// used cut.
//
// Writing replaces the file whole: the text goes to "<path>.tmp" (mode 0600),
// is synced, and is renamed over the file, so a crash at any point leaves
// either the old file or the new one, never a part.
#pragma once

#include <functional>
#include <string>

inline constexpr size_t kSettingsPathLimit = 1023;  // bytes, without the terminator

// The location rule over its inputs (either may be null). Empty only when no
// candidate fits, which cannot happen for the last one.
std::string chooseSettingsPath(const char* preferenceDir, const char* home);
// The location rule over SDL's preference directory and $HOME.
std::string userSettingsPath();

enum class SettingsRead { Read, Missing, Failed };
// At most kSettingsReadLimit bytes of the file into text (emptied first).
SettingsRead readSettingsFile(const std::string& path, std::string& text);

enum class SettingsWrite {
  Written,
  Unchanged,     // the file already holds this text; nothing was touched
  OpenFailed,    // the temporary file could not be created
  WriteFailed,   // short write or sync failure; the old file is untouched
  RenameFailed,  // the new text could not replace the old file
};
inline bool settingsWriteOk(SettingsWrite r) {
  return r == SettingsWrite::Written || r == SettingsWrite::Unchanged;
}
const char* settingsWriteText(SettingsWrite r);

struct AtomicWriteHooks {
  // Runs after the temporary file is written and synced, before the rename
  // (tests end the process here to stand for a crash).
  std::function<void()> beforeRename;
};

// Replaces path with text as described above. Never follows a symbolic link
// at the temporary path.
SettingsWrite writeFileAtomically(const std::string& path, const std::string& text,
                                  const AtomicWriteHooks* hooks = nullptr);

// Remembers what the file at a path holds, so that an unchanged text is not
// written again (a slider moved over many frames only changes the file when
// its one-decimal value changes).
class SettingsFileWriter {
 public:
  SettingsWrite write(const std::string& path, const std::string& text,
                      const AtomicWriteHooks* hooks = nullptr);
  // The text known to be in the file at path (after a read or a write).
  void remember(const std::string& path, const std::string& text);
  void forget();

 private:
  std::string m_path;
  std::string m_text;
  bool m_known = false;
};
