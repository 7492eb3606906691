// The program's settings reader and writer: the file at SDL's preference
// path, the password in the credential store (gnome-keyring on a private
// bus, or none).
#include "app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings_credentials.h"
#include "tests/support/child_process.h"
#include "tests/support/dbus_session.h"
#include "tests/support/keyring.h"

namespace {

namespace fs = std::filesystem;

// Tests loading and saving of the user's settings end to end, between the UiState fields, the
// global audio settings, the file and the credential store. The fixture points the environment at
// a private directory, and each test picks its store, none or a keyring on its own bus, before the
// first load. Names, colour and levels travel through the file while the password goes to the
// keyring on another thread, so tests flush the keeper before looking there.
class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-user-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Both variables must be set before the first load, since they decide where the file is
    // placed. m_path spells out the expected place so the tests can read and prepare the file
    // directly.
    setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    setenv("HOME", m_root.c_str(), 1);
    m_path = m_root / "Velmo3D" / "collab" / "velmo3d_user_settings.ini";
  }
  void TearDown() override {
    // Runs while m_bus is still alive, since the fixture's members are destroyed only after
    // TearDown, so the store can still be reached during the stop.
    stopUserSettings();
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  // No bus at all: the null credential store.
  void WithoutBus() { test_support::useNoSessionBus(m_root); }
  void WithKeyring() {
    std::string error;
    // The secret service is started second because it needs the running bus to be reached on.
    ASSERT_TRUE(m_bus.start(error)) << error;
    ASSERT_TRUE(m_bus.startSecretService(error)) << error;
  }
  std::string FileText() {
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& text) {
    // A test may place a file before anything has been loaded or saved, when these directories do
    // not exist yet.
    fs::create_directories(m_path.parent_path());
    std::ofstream(m_path) << text;
  }

  test_support::DbusSession m_bus;
  fs::path m_root;
  fs::path m_path;
};

TEST_F(UserSettingsTest, NoFileGivesTheDefaults) {
  WithoutBus();
  UiState ui;
  loadUserSettings(ui);
  EXPECT_STREQ(ui.loginNameField, "");
  EXPECT_STREQ(ui.passwordField, "");
  EXPECT_FLOAT_EQ(savedInputLevel, 1.0f);
  EXPECT_FLOAT_EQ(savedOutputLevel, 1.0f);
  EXPECT_FLOAT_EQ(mixLevel, 0.5f);
  EXPECT_EQ(savedCaptureDevice, "");
  EXPECT_FLOAT_EQ(ui.backgroundColor[0], 69.0f / 255.0f);
  EXPECT_FLOAT_EQ(ui.backgroundColor[1], 90.0f / 255.0f);
  EXPECT_FLOAT_EQ(ui.backgroundColor[2], 141.0f / 255.0f);
  EXPECT_STREQ(userCredentialKeeper()->backendName(), "null");
}

TEST_F(UserSettingsTest, SaveAndLoadRoundTripWithThePasswordInTheKeyring) {
  WithKeyring();
  UiState ui;
  loadUserSettings(ui);
  ASSERT_STREQ(userCredentialKeeper()->backendName(), "secret-service");
  std::strcpy(ui.loginNameField, "Ann");
  std::strcpy(ui.passwordField, "pa55word");
  ui.backgroundColor[0] = 1.0f;
  savedCaptureDevice = "USB Mic";
  // Lies exactly between two decimals and is written with the even digit, so the later load gives
  // 0.2.
  savedInputLevel = 0.25f;
  savedPlaybackDevice = "Speakers";
  // Not-a-number must not reach the file; it is stored as 1.0, the default for this level.
  savedOutputLevel = NAN;
  mixLevel = 0.7f;
  EXPECT_EQ(saveUserSettings(ui), SettingsWrite::Written);
  EXPECT_TRUE(ui.settingsSaved);
  // Saving only hands the password to the keeper's thread, so without this wait the keyring might
  // be read too early.
  userCredentialKeeper()->flush();
  EXPECT_EQ(test_support::keyringHolds(kCredentialEntry), "pa55word");
  const std::string text = FileText();
  EXPECT_NE(text.find("auth=\n"), std::string::npos);
  EXPECT_EQ(text.find("pa55"), std::string::npos);
  EXPECT_NE(text.find("audio_out_lvl=1.0\n"), std::string::npos);

  // The same again touches neither the file nor the keyring.
  EXPECT_EQ(saveUserSettings(ui), SettingsWrite::Unchanged);
  userCredentialKeeper()->flush();
  // The count is still 1 after two saves, so the unchanged password was not sent to the store
  // again.
  EXPECT_EQ(userCredentialKeeper()->writes(), 1u);

  UiState fresh;
  // The device name is a global that would survive from the save above. Cleared, it can only come
  // back from the file.
  savedCaptureDevice.clear();
  loadUserSettings(fresh);
  EXPECT_STREQ(fresh.loginNameField, "Ann");
  EXPECT_STREQ(fresh.passwordField, "pa55word");
  EXPECT_FLOAT_EQ(fresh.backgroundColor[0], 1.0f);
  EXPECT_EQ(savedCaptureDevice, "USB Mic");
  EXPECT_FLOAT_EQ(savedInputLevel, 0.2f);  // one decimal
  EXPECT_EQ(savedPlaybackDevice, "Speakers");
  EXPECT_FLOAT_EQ(savedOutputLevel, 1.0f);
  EXPECT_FLOAT_EQ(mixLevel, 0.7f);
}

TEST_F(UserSettingsTest, EarlierFileWithAPasswordMovesItToTheKeyring) {
  WithKeyring();
  // auth = "sax" scrambled.
  WriteFile("name=41757c\nauth=736886\nbkgColor=ff8d5a45\n");
  UiState ui;
  // The password travels from the file's auth line into the field here, and the save below sends
  // it to the keyring and rewrites the file without it.
  loadUserSettings(ui);
  EXPECT_STREQ(ui.loginNameField, "Ann");
  EXPECT_STREQ(ui.passwordField, "sax");
  EXPECT_EQ(saveUserSettings(ui), SettingsWrite::Written);
  userCredentialKeeper()->flush();
  // The two positions agree when the first "auth=" is followed directly by the line end, which
  // means no digits of the password remain.
  EXPECT_EQ(FileText().find("auth=\n"), FileText().find("auth="));
  EXPECT_EQ(test_support::keyringHolds(kCredentialEntry), "sax");
}

TEST_F(UserSettingsTest, UnwritableLocationReportsFailureAndLeavesSettingsSavedAlone) {
  WithoutBus();
  UiState ui;
  loadUserSettings(ui);
  // The preference directory's place taken by a file: nothing can be
  // created there, whoever runs the test.
  fs::remove_all(m_root / "Velmo3D");
  std::ofstream(m_root / "Velmo3D") << "in the way";
  // The failed write must leave settingsSaved false, so the interface does not report a save that
  // did not happen.
  EXPECT_FALSE(settingsWriteOk(saveUserSettings(ui)));
  EXPECT_FALSE(ui.settingsSaved);
}

}  // namespace
