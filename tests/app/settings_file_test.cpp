// The settings file on disk: where it goes, how it is read, and that it is
// replaced whole (or not at all) whatever happens.
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/settings_format.h"

namespace {

namespace fs = std::filesystem;

// Exercises reading and atomic writing of the settings file against real directories, then the
// choice of its path. The fixture gives each of its tests a fresh directory under /tmp; tests
// about permissions or crashes run the code in a forked child and judge it by exit status and by
// what is left on disk. Writes go through a temporary file named after the target with ".tmp"
// added, and the tests check that the target holds either the old text or the new. The path tests
// are a table over preference and home directories, plus one run through the environment.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A directory of its own that others may enter (the unprivileged child of
// RunUnprivileged must reach its sub-directories).
class SettingsFileTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the pattern in place and creates the directory with mode 0700. Read and enter
  // rights for group and others are added because a child running as another user could not reach
  // the files below otherwise.
  void SetUp() override {
    char pattern[] = "/tmp/qv-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  // Tests leave entries without permissions, which would stop an ordinary user from deleting them.
  // The loop body runs before the iterator descends into an entry, so a closed directory is opened
  // up before its contents are listed. Errors go to ec so that cleaning up does not throw.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& entry : fs::recursive_directory_iterator(m_dir, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_dir, ec);
  }

  // Runs fn in a child process without root's power over permissions (as
  // nobody when the test runs as root) and gives its exit status.
  static int RunUnprivileged(const std::function<int()>& fn) {
    // The group is given up before the user, since a process that is no longer root may not change
    // its group. Status 100 marks a failed switch and -1 a child that did not exit normally, so
    // neither passes for the 0 that callers expect. _exit keeps the child from running the
    // parent's exit handlers and flushing its copied output buffers.
    const pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
      _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path m_dir;
};

// The levels have one decimal, which is what the file keeps, so they come back from a round trip
// unchanged.
UserSettings sample() {
  UserSettings s;
  s.name = "Ann";
  s.backgroundColor = 0xFF8D5A45;
  s.captureDevice = "Mic";
  s.inputLevel = 0.5f;
  s.playbackDevice = "Speakers";
  s.outputLevel = 0.7f;
  s.mixLevel = 0.3f;
  return s;
}

TEST_F(SettingsFileTest, RoundTripKeepsTheBytesWithOwnerOnlyMode) {
  const std::string path = (m_dir / "s.ini").string();
  const std::string text = formatUserSettings(sample());
  ASSERT_EQ(writeFileAtomically(path, text), SettingsWrite::Written);
  std::string back;
  ASSERT_EQ(readSettingsFile(path, back), SettingsRead::Read);
  EXPECT_EQ(back, text);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(SettingsFileTest, MissingFileIsMissingAndEmpty) {
  // Starts non-empty to show that a missing file clears the caller's string instead of leaving
  // stale text.
  std::string text = "old";
  EXPECT_EQ(readSettingsFile((m_dir / "none.ini").string(), text), SettingsRead::Missing);
  EXPECT_EQ(text, "");
}

// A longer file is cut, not refused: of 5000 bytes the first 2047 arrive and the result is still
// Read.
TEST_F(SettingsFileTest, ReadsAtMost2047Bytes) {
  const std::string path = (m_dir / "big.ini").string();
  spill(path, std::string(5000, 'n'));
  std::string text;
  ASSERT_EQ(readSettingsFile(path, text), SettingsRead::Read);
  EXPECT_EQ(text.size(), 2047u);
}

// A file that exists but can't be reached or opened must give Failed, not Missing. One case blocks
// the directory and the other the file itself. Root ignores such permissions, hence the child
// process.
TEST_F(SettingsFileTest, UnreadableFileAndDirectoryFail) {
  const fs::path closed = m_dir / "closed";
  fs::create_directory(closed);
  spill(closed / "s.ini", "name=\n");
  fs::permissions(closed, fs::perms::none);
  spill(m_dir / "locked.ini", "name=\n");
  fs::permissions(m_dir / "locked.ini", fs::perms::none);
  EXPECT_EQ(RunUnprivileged([&] {
              std::string text;
              const bool dirFails =
                  readSettingsFile((closed / "s.ini").string(), text) == SettingsRead::Failed;
              const bool fileFails =
                  readSettingsFile((m_dir / "locked.ini").string(), text) == SettingsRead::Failed;
              return dirFails && fileFails && text.empty() ? 0 : 1;
            }),
            0);
}

// The file itself is open to everyone, so the refusal can come only from the directory, where the
// temporary file can't be created. Writing straight into the old file would succeed here and fail
// the test.
TEST_F(SettingsFileTest, UnwritableDirectoryLeavesTheOldFileAndReportsFailure) {
  const fs::path ro = m_dir / "ro";
  fs::create_directory(ro);
  spill(ro / "s.ini", "old text\n");
  fs::permissions(ro / "s.ini", fs::perms::all);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(RunUnprivileged([&] {
              const SettingsWrite r = writeFileAtomically((ro / "s.ini").string(), "new\n");
              return r == SettingsWrite::OpenFailed ? 0 : 1;
            }),
            0);
  EXPECT_EQ(slurp(ro / "s.ini"), "old text\n");
}

TEST_F(SettingsFileTest, CrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
  const std::string path = (m_dir / "s.ini").string();
  const std::string old = formatUserSettings(sample());
  ASSERT_EQ(writeFileAtomically(path, old), SettingsWrite::Written);

  UserSettings changed = sample();
  changed.name = "Bob";
  const std::string next = formatUserSettings(changed);
  // The child dies inside the write, so no destructor or later cleanup step runs, much as in a
  // real crash. The parent then looks at what the child left on disk.
  const pid_t pid = fork();
  if (pid == 0) {
    AtomicWriteHooks crash;
    // Status 42 tells a child that reached the hook from one that finished the write and left with
    // 0.
    crash.beforeRename = [] { _exit(42); };
    writeFileAtomically(path, next, &crash);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the crash point was not reached";

  EXPECT_EQ(slurp(path), old);
  // The next write replaces the leftover temporary file and goes through.
  ASSERT_EQ(writeFileAtomically(path, next), SettingsWrite::Written);
  EXPECT_EQ(slurp(path), next);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A link at the temporary name makes the write fail with OpenFailed, whereas the plain file left
// over in the crash test is replaced. Following the link would overwrite a file elsewhere.
TEST_F(SettingsFileTest, TemporaryPathThatIsALinkIsNotFollowed) {
  const std::string path = (m_dir / "s.ini").string();
  spill(m_dir / "victim", "keep\n");
  fs::create_symlink(m_dir / "victim", path + ".tmp");
  EXPECT_EQ(writeFileAtomically(path, "new\n"), SettingsWrite::OpenFailed);
  EXPECT_EQ(slurp(m_dir / "victim"), "keep\n");
}

TEST_F(SettingsFileTest, UnchangedTextIsNotWrittenAgain) {
  const std::string path = (m_dir / "s.ini").string();
  SettingsFileWriter writer;
  const std::string text = formatUserSettings(sample());
  ASSERT_EQ(writer.write(path, text), SettingsWrite::Written);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // A slider dragged over many frames: the same one-decimal text each time.
  for (int frame = 0; frame < 30; ++frame) {
    UserSettings s = sample();
    // The last frame gives 0.5 + 0.029 = 0.529, which still formats as 0.5, so the text equals
    // what was written before.
    s.inputLevel = 0.5f + 0.001f * static_cast<float>(frame);
    EXPECT_EQ(writer.write(path, formatUserSettings(s)), SettingsWrite::Unchanged);
  }
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A replacement by rename would bring in a new file with its own inode number, so an equal
  // number shows that the file was left in place.
  EXPECT_EQ(before.st_ino, after.st_ino);

  UserSettings s = sample();
  s.inputLevel = 0.6f;
  EXPECT_EQ(writer.write(path, formatUserSettings(s)), SettingsWrite::Written);
  // Another path is another file.
  EXPECT_EQ(writer.write((m_dir / "other.ini").string(), formatUserSettings(s)),
            SettingsWrite::Written);
}

TEST(SettingsLocale, GermanLocaleReadsAndWritesTheSameBytes) {
  const UserSettings s = sample();
  const std::string inC = formatUserSettings(s);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "locale de_DE.UTF-8 missing: scripts/install-deps generates it";
  // The locale is in force: its C functions write a decimal comma.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");
  // Formatting and parsing both run while the comma locale is in force. The parser gets text made
  // under the C locale and must still read 0.5, not stop at the point and return 0.
  const std::string inGerman = formatUserSettings(s);
  const UserSettings back = parseUserSettings(inC, 0);
  // The locale belongs to the whole process, so it is reset here before later tests can format
  // numbers with a comma.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(inGerman, inC);
  EXPECT_FLOAT_EQ(back.inputLevel, 0.5f);
  EXPECT_FLOAT_EQ(back.outputLevel, 0.7f);
  EXPECT_FLOAT_EQ(back.mixLevel, 0.3f);
}

struct PathCase {
  const char* what;
  std::string preference;  // "" for none
  std::string home;        // "" for unset
  std::string expected;
};

class SettingsPath : public ::testing::TestWithParam<PathCase> {};

// Empty strings in a row become null pointers, which is how the function is told that a directory
// is not available.
TEST_P(SettingsPath, FirstCandidateThatFits) {
  const PathCase& c = GetParam();
  EXPECT_EQ(chooseSettingsPath(c.preference.empty() ? nullptr : c.preference.c_str(),
                               c.home.empty() ? nullptr : c.home.c_str()),
            c.expected)
      << c.what;
}

// Long enough to pass the limit of 1023 characters once the file name is added: 1002 for the
// directory with its slashes plus 25 for the name makes 1027.
const std::string kLong(1000, 'p');

// Candidates are tried in order: preference directory, home, then a bare file name in the working
// directory. The limit row builds a path of exactly 1023 characters, 1 + 996 + 1 for the directory
// and 25 for the name, and it must still be accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPath,
    ::testing::Values(
        PathCase{"preference directory", "/home/a/.local/share/Velmo3D/collab/", "/home/a",
                 "/home/a/.local/share/Velmo3D/collab/velmo3d_user_settings.ini"},
        PathCase{"no preference directory", "", "/home/a",
                 "/home/a/Library/Application Support/Velmo3D_user_settings.ini"},
        PathCase{"neither", "", "", "user_settings.ini"},
        PathCase{"unprintable preference directory", "\x01/x/", "/home/a",
                 "/home/a/Library/Application Support/Velmo3D_user_settings.ini"},
        PathCase{"preference path too long", "/" + kLong + "/", "/home/a",
                 "/home/a/Library/Application Support/Velmo3D_user_settings.ini"},
        PathCase{"both too long", "/" + kLong + "/", "/" + kLong, "user_settings.ini"},
        PathCase{"exactly at the limit", "/" + std::string(1023 - 1 - 26, 'q') + "/", "",
                 "/" + std::string(1023 - 1 - 26, 'q') + "/velmo3d_user_settings.ini"}));

TEST(SettingsPathFromSdl, FollowsXdgDataHome) {
  char pattern[] = "/tmp/qv-xdg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Set before the call because the path is worked out from the environment, which keeps the test
  // out of the user's own data directory.
  setenv("XDG_DATA_HOME", pattern, 1);
  EXPECT_EQ(userSettingsPath(), std::string(pattern) + "/Velmo3D/collab/velmo3d_user_settings.ini");
  std::error_code ec;
  fs::remove_all(pattern, ec);
}

}  // namespace
