// The credential store against a real secret service (gnome-keyring on a
// private session bus) and the null backend of a desktop without one.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/dbus_session.h"
#include "tests/support/keyring.h"

namespace {

using test_support::DbusSession;
using test_support::keyringHolds;

TEST(CredentialStoreSecretService, StoresReplacesReadsAndErases) {
  DbusSession bus;
  std::string error;
  ASSERT_TRUE(bus.start(error)) << error;
  ASSERT_TRUE(bus.startSecretService(error)) << error;

  // The reason goes into why, and the assertion prints it. The assertion is fatal because on a
  // desktop that fell back to the null backend the checks below would say nothing about the
  // keyring.
  std::string why;
  std::unique_ptr<CredentialStore> store = openCredentialStore("qv-test-entry", &why);
  ASSERT_STREQ(store->backendName(), "secret-service") << why;

  // Filled beforehand so that a failed load is also shown to empty its output instead of leaving
  // the caller's earlier value in it.
  std::string secret = "left over";
  EXPECT_EQ(store->load(secret), CredentialResult::NotFound);
  EXPECT_EQ(secret, "");

  // The non-ASCII letter takes two bytes in UTF-8 and must reach the keyring unchanged. The
  // keyring is asked directly as well, so an answer the store merely remembered would not pass.
  EXPECT_EQ(store->store("first pässword"), CredentialResult::Ok);
  EXPECT_EQ(keyringHolds("qv-test-entry"), "first pässword");
  EXPECT_EQ(store->store("second"), CredentialResult::Ok);
  ASSERT_EQ(store->load(secret), CredentialResult::Ok);
  EXPECT_EQ(secret, "second");
  EXPECT_EQ(keyringHolds("qv-test-entry"), "second");

  // One entry per name: another program's entry is not touched.
  std::unique_ptr<CredentialStore> other = openCredentialStore("qv-other-entry");
  EXPECT_EQ(other->load(secret), CredentialResult::NotFound);

  // Erasing must reach the keyring too: load reports NotFound, and the helper's mark for an absent
  // entry comes back.
  EXPECT_EQ(store->erase(), CredentialResult::Ok);
  EXPECT_EQ(store->load(secret), CredentialResult::NotFound);
  EXPECT_EQ(keyringHolds("qv-test-entry"), "<none>");
}

TEST(CredentialStoreSecretService, ServiceGoneIsReportedAndNotFatal) {
  DbusSession bus;
  std::string error;
  ASSERT_TRUE(bus.start(error)) << error;
  ASSERT_TRUE(bus.startSecretService(error)) << error;
  std::string why;
  std::unique_ptr<CredentialStore> store = openCredentialStore("qv-test-entry", &why);
  ASSERT_STREQ(store->backendName(), "secret-service") << why;
  // The store is already open on the secret service when the bus goes, so both calls below meet a
  // lost service, not a failed opening. Which failure they report is left open; it just may not be
  // Ok.
  bus.stop();
  std::string secret;
  EXPECT_NE(store->store("x"), CredentialResult::Ok);
  EXPECT_NE(store->load(secret), CredentialResult::Ok);
  EXPECT_EQ(secret, "");
}

TEST(CredentialStoreNull, NoBusGivesTheNullBackendWithoutStartingOne) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char runtime[] = "/tmp/qv-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  test_support::useNoSessionBus(runtime);

  std::string why;
  std::unique_ptr<CredentialStore> store = openCredentialStore(kCredentialEntry, &why);
  EXPECT_STREQ(store->backendName(), "null");
  EXPECT_EQ(why, "no session bus");
  EXPECT_EQ(store->store("secret"), CredentialResult::Unavailable);
  std::string secret = "stale";
  EXPECT_EQ(store->load(secret), CredentialResult::Unavailable);
  EXPECT_EQ(secret, "");
  // Nothing made a bus of its own in the runtime directory.
  EXPECT_FALSE(std::filesystem::exists(std::string(runtime) + "/bus"));
  std::filesystem::remove_all(runtime);
}

TEST(CredentialStoreNull, WipeSecretClearsEveryByteItHeld) {
  // Shrinking from 100 to 10 characters keeps the buffer: byte 10 becomes the terminator while
  // bytes 11 to 99 still hold the old text. A wipe that went by size() would leave them behind.
  std::string secret(100, 's');
  secret.resize(10);
  const char* bytes = secret.data();
  const size_t capacity = secret.capacity();
  wipeSecret(secret);
  EXPECT_TRUE(secret.empty());
  // The loop reads through the old pointer, up to the capacity noted before the wipe. If the
  // string had moved to another buffer that pointer would dangle, so the test stops here first.
  ASSERT_EQ(secret.data(), bytes);
  for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(bytes[i], '\0') << i;
}

}  // namespace
