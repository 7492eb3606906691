// The world list and the user list through the development server: paging
// with the iterator, status, rating and users per world, and the listing
// starting over after its last page.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/social_devserver_fixture.h"

namespace social_devserver_test {
namespace {

class Lists : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    OnServer([](SocialRoles& s) {
      s.lists.setPage(2);
      s.lists.setWorldStatus("Hall", 0);
      s.lists.setWorldRating("Hall", 2);
      s.lists.setWorldRating("garden", 1);  // names match without case
    });
    ann = LogIn("ann", "ann", "annpass");
    bob = LogIn("bob", "bob", "bobpass");
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(Enter(ann, "Lobby"));
  }

  // Pages as the application does: the next page while more is set.
  void PageWorldList(const std::string& who) {
    OnShot() = [who](const Shot& shot) {
      if (shot.who == who && shot.what == "C9" && shot.Int(QV_WORLDLIST_MORE) != 0) qv_world_list();
    };
  }

  ClientInstance* ann = nullptr;
  ClientInstance* bob = nullptr;
};

TEST_F(Lists, WorldListPagesThroughEveryWorldWithItsStatusRatingAndUsers) {
  PageWorldList("bob");
  Use(bob);
  qv_world_list();
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<Shot> results = ShotsOf("bob", "C9");
    return !results.empty() && results.back().Int(QV_WORLDLIST_MORE) == 0;
  }));
  const std::vector<Shot> results = ShotsOf("bob", "C9");
  ASSERT_EQ(results.size(), 3u);  // five worlds, two a page
  for (const Shot& r : results) EXPECT_EQ(r.reason, 0);

  std::map<std::string, Shot> seen;
  for (const Shot& entry : ShotsOf("bob", "E12")) seen[entry.Text(QV_WORLDLIST_NAME)] = entry;
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(ShotsOf("bob", "E12").size(), 5u);
  EXPECT_EQ(seen["Lobby"].Int(QV_WORLDLIST_USERS), 1);
  EXPECT_EQ(seen["Lobby"].Int(QV_WORLDLIST_STATUS), 1);
  EXPECT_EQ(seen["Lobby"].Int(QV_WORLDLIST_RATING), 0);
  EXPECT_EQ(seen["Hall"].Int(QV_WORLDLIST_STATUS), 0);
  EXPECT_EQ(seen["Hall"].Int(QV_WORLDLIST_RATING), 2);
  EXPECT_EQ(seen["Hall"].Int(QV_WORLDLIST_USERS), 0);
  EXPECT_EQ(seen["Garden"].Int(QV_WORLDLIST_RATING), 1);

  // After the last page the next listing starts over.
  OnShot() = nullptr;
  std::lock_guard lock(qv_api_mutex());
  EXPECT_EQ(bob->worldListIterator, 0);
}

TEST_F(Lists, WorldListOrderFollowsTheIterator) {
  Use(bob);
  qv_world_list();
  ASSERT_TRUE(PumpUntilShot("bob", "C9"));
  EXPECT_EQ(ShotsOf("bob", "C9").front().Int(QV_WORLDLIST_MORE), 1);
  {
    std::lock_guard lock(qv_api_mutex());
    EXPECT_EQ(bob->worldListIterator, 2);
  }
  Use(bob);
  qv_world_list();
  ASSERT_TRUE(PumpUntilShot("bob", "C9", 2));
  std::vector<std::string> names;
  for (const Shot& entry : ShotsOf("bob", "E12")) names.push_back(entry.Text(QV_WORLDLIST_NAME));
  EXPECT_EQ(names, (std::vector<std::string>{"Lobby", "Hall", "Garden", "Attic"}));
}

TEST_F(Lists, UserListPagesThroughTheLoggedInUsers) {
  ClientInstance* cid = LogIn("cid", "cid", "cidpass");
  ASSERT_NE(cid, nullptr);
  // The client has no request of its own; a tool sends one like this.
  auto ask = [&](int32_t after) {
    ProtocolMessage request;
    request.SetHeader(MSG_USER_LIST, 0, 0);
    request.AddInt(184, after);
    return SendOn(bob, ConnectionKind::Universe, request);
  };
  OnShot() = [&](const Shot& shot) {
    if (shot.who != "bob" || shot.what != "C34" || shot.Int(QV_USERLIST_MORE) == 0) return;
    std::lock_guard lock(qv_api_mutex());
    ask(bob->userListIterator);
  };
  ASSERT_EQ(ask(0), 0);
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<Shot> results = ShotsOf("bob", "C34");
    return !results.empty() && results.back().Int(QV_USERLIST_MORE) == 0;
  }));
  EXPECT_EQ(Count("bob", "C34"), 2u);  // three users, two a page
  std::map<std::string, Shot> seen;
  for (const Shot& entry : ShotsOf("bob", "E33")) seen[entry.Text(QV_USERLIST_NAME)] = entry;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["ann"].Int(QV_USERLIST_CITIZEN), kAnn);
  EXPECT_EQ(seen["ann"].Text(QV_USERLIST_WORLD), "Lobby");
  EXPECT_EQ(seen["ann"].Int(QV_USERLIST_ID), SessionOf(ann));
  EXPECT_EQ(seen["ann"].Int(QV_USERLIST_STATE), 1);
  EXPECT_EQ(seen["cid"].Text(QV_USERLIST_WORLD), "");
  EXPECT_EQ(seen["bob"].Int(QV_USERLIST_CITIZEN), kBob);
}

}  // namespace
}  // namespace social_devserver_test
