/*
 * Checks a set of descriptors first as a plain container, then as something to wait on. The
 * container tests use bare numbers and open nothing. The waiting tests take a fresh socket pair
 * from the fixture, put one end or a duplicate of it into the set, write to or close an end, and
 * compare what Wait reports through its count and its optional ready set.
 */
#include "net/fd_set.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/socket_ops.h"

namespace {

TEST(FdSet, AddsEachDescriptorOnce) {
  FdSet set;
  EXPECT_EQ(set.count(), 0);
  EXPECT_EQ(set.highest(), -1);
  EXPECT_TRUE(set.Set(5));
  EXPECT_TRUE(set.Set(5));
  EXPECT_TRUE(set.Set(3));
  EXPECT_EQ(set.count(), 2);
  EXPECT_EQ(set.highest(), 5);
  EXPECT_TRUE(set.IsSet(3));
  EXPECT_FALSE(set.IsSet(4));
  EXPECT_FALSE(set.IsSet(-1));
  EXPECT_FALSE(set.Set(-1));
  set.Zero();
  EXPECT_EQ(set.count(), 0);
  EXPECT_FALSE(set.IsSet(5));
}

TEST(FdSet, RefusesMembersBeyondItsSize) {
  FdSet set;
  // The numbers must differ, because a repeated one is accepted without raising the count and the
  // set would not fill up.
  for (int fd = 0; fd < FdSet::kMaxMembers; ++fd) EXPECT_TRUE(set.Set(100 + fd));
  EXPECT_FALSE(set.Set(999));
  EXPECT_EQ(set.count(), FdSet::kMaxMembers);
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketPair, ReportsReadableAndWritable) {
  FdSet set;
  set.Set(fds[0]);
  FdSet ready;
  // False asks for readable and true for writable: a fresh pair has nothing to read but room to
  // write.
  EXPECT_EQ(set.Wait(SocketOps::System(), false, &ready), 0);
  EXPECT_EQ(set.Wait(SocketOps::System(), true, &ready), 1);
  EXPECT_TRUE(ready.IsSet(fds[0]));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(set.Wait(SocketOps::System(), false, &ready), 1);
  EXPECT_TRUE(ready.IsSet(fds[0]));
}

TEST_F(SocketPair, HangUpCountsAsReadable) {
  FdSet set;
  set.Set(fds[0]);
  ::close(fds[1]);
  // TearDown skips -1; closing the old number again could hit a descriptor opened since.
  fds[1] = -1;
  EXPECT_EQ(set.Wait(SocketOps::System(), false, nullptr), 1);
}

TEST_F(SocketPair, ClosedMemberFailsWithEbadf) {
  FdSet set;
  set.Set(fds[0]);
  ::close(fds[0]);
  fds[0] = -1;
  errno = 0;
  EXPECT_EQ(set.Wait(SocketOps::System(), false, nullptr), -1);
  EXPECT_EQ(errno, EBADF);
}

// Regression: FD_SET on a descriptor at or above FD_SETSIZE writes past the
// select bit set; the set must work for such descriptors too.
TEST_F(SocketPair, DescriptorAboveFdSetsize) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = FD_SETSIZE + 64;
  if (limit.rlim_cur < wanted) {
    if (limit.rlim_max < wanted) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  // F_DUPFD returns the lowest free number at or above its argument and fails if that argument is
  // not below the limit, so the limit is raised first.
  const int high = ::fcntl(fds[0], F_DUPFD, FD_SETSIZE + 10);
  ASSERT_GE(high, FD_SETSIZE);
  FdSet set;
  ASSERT_TRUE(set.Set(high));
  EXPECT_EQ(set.highest(), high);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  FdSet ready;
  EXPECT_EQ(set.Wait(SocketOps::System(), false, &ready), 1);
  EXPECT_TRUE(ready.IsSet(high));
  ::close(high);
}

}  // namespace
