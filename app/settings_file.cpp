// Sections: location, reading, atomic replacement, writer.
#include "app/settings_file.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/settings_format.h"

namespace {

bool fits(const std::string& path) {
  return !path.empty() && path.size() <= kSettingsPathLimit;
}

// "a/b.ini" gives "a", "/b.ini" gives "/" and a bare "b.ini" gives ".", so the result can always
// be opened as a directory.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated, and a result of 0 counts as failure so the loop cannot spin forever.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The rename itself must reach the disk too, or a power cut could bring the
// old name back. Best effort: some file systems refuse to sync a directory.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// ===== location =====

std::string chooseSettingsPath(const char* preferenceDir, const char* home) {
  // A null or empty directory gives 0 and fails the range test below. The unsigned type keeps
  // bytes above 127 from turning negative.
  const unsigned char first = preferenceDir != nullptr ? preferenceDir[0] : 0;
  if (first >= 32 && first <= 127) {
    std::string path = preferenceDir;
    if (path.back() != '/') path += '/';
    path += "velmo3d_user_settings.ini";
    // A path over the limit is not cut; the next candidate is tried instead.
    if (fits(path)) return path;
  }
  if (home != nullptr && home[0] != '\0') {
    std::string path = home;
    path += "/Library/Application Support/Velmo3D_user_settings.ini";
    if (fits(path)) return path;
  }
  // The last resort is relative, so it depends on the working directory.
  return "user_settings.ini";
}

std::string userSettingsPath() {
  char* pref = SDL_GetPrefPath("Velmo3D", "collab");
  std::string path = chooseSettingsPath(pref, std::getenv("HOME"));
  // SDL allocates the string and the caller frees it. That is fine here because the chosen path is
  // a copy, and SDL_free accepts the null of a failed call.
  SDL_free(pref);
  return path;
}

// ===== reading =====

SettingsRead readSettingsFile(const std::string& path, std::string& text) {
  // Cleared first so that a missing file leaves empty text, which loadUserSettings parses into
  // defaults.
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? SettingsRead::Missing : SettingsRead::Failed;
  // The buffer is sized to the limit up front and shrunk to the bytes read at the end. A longer
  // file is cut at the limit and still reported as Read.
  text.resize(kSettingsReadLimit);
  size_t got = 0;
  bool failed = false;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    // Zero is the end of the file. Shorter reads before that just continue the loop.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // After an error the bytes already read are dropped, so callers don't parse half a file.
  text.resize(failed ? 0 : got);
  return failed ? SettingsRead::Failed : SettingsRead::Read;
}

// ===== atomic replacement =====

const char* settingsWriteText(SettingsWrite r) {
  switch (r) {
    case SettingsWrite::Written:
      return "written";
    case SettingsWrite::Unchanged:
      return "unchanged";
    case SettingsWrite::OpenFailed:
      return "cannot create the temporary file";
    case SettingsWrite::WriteFailed:
      return "cannot write the temporary file";
    case SettingsWrite::RenameFailed:
      return "cannot replace the file";
  }
  return "?";
}

// Writes a complete temporary file, syncs it and renames it over the target, so a reader finds
// either the old text or the new one. Every failure up to the rename leaves the old file in place.
SettingsWrite writeFileAtomically(const std::string& path, const std::string& text,
                                  const AtomicWriteHooks* hooks) {
  // It sits beside the target because rename cannot cross file systems.
  const std::string temporary = path + ".tmp";
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SettingsWrite::OpenFailed;
  // A leftover temporary file keeps its old mode through O_TRUNC.
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ok && writeAll(fd, text.data(), text.size());
  // The data must be on disk before the rename; otherwise a power cut could leave the new name on
  // an empty or partial file.
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after an earlier failure, and its own
  // error counts too.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(temporary.c_str());
    return SettingsWrite::WriteFailed;
  }
  // Runs when the temporary file is complete and the target still has its old content.
  if (hooks != nullptr && hooks->beforeRename) hooks->beforeRename();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return SettingsWrite::RenameFailed;
  }
  // The result doesn't depend on this sync: the replacement has already happened.
  syncDirectory(directoryOf(path));
  return SettingsWrite::Written;
}

// ===== writer =====

SettingsWrite SettingsFileWriter::write(const std::string& path, const std::string& text,
                                        const AtomicWriteHooks* hooks) {
  // Compares with the remembered text and doesn't look at the disk. The path counts too, so the
  // same text for another path is written.
  if (m_known && path == m_path && text == m_text) return SettingsWrite::Unchanged;
  const SettingsWrite result = writeFileAtomically(path, text, hooks);
  // A failed write leaves the old file, and so what is known of it, as it was.
  if (result == SettingsWrite::Written) remember(path, text);
  return result;
}

void SettingsFileWriter::remember(const std::string& path, const std::string& text) {
  m_path = path;
  m_text = text;
  m_known = true;
}

// Makes the next write go to disk whatever its text.
void SettingsFileWriter::forget() {
  m_known = false;
  m_path.clear();
  m_text.clear();
}
