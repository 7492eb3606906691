// The session and the collab channel joined as the program joins them: the
// channel starts and stops the session thread through its host hooks, and
// the session installs the channel's receive path, so a login ends with
// the channel joined.
#include "app/session_channel.h"

#include <gtest/gtest.h>

#include "tests/app/session_devserver_fixture.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_host.h"

namespace session_test {
namespace {

class SessionWithChannel : public SessionAgainstDevServer {
 protected:
  bool ManualTime() const override { return false; }
};

TEST_F(SessionWithChannel, TheChannelRunsTheSessionAndJoinsOnceTheVoiceIsReady) {
  ChannelHost host;
  connectSessionToChannel(host);
  setChannelHost(host);

  sessionContext().setCurrentRoom("Lobby");
  channelStart();
  EXPECT_TRUE(sessionContext().sessionThread.joinable());
  EXPECT_EQ(sessionContext().currentRoom(), kDefaultRoom);  // the channel's start sets it

  LogIn("bob", "secret");
  ASSERT_TRUE(WaitUntilState(SessionState::VoiceReady));
  ASSERT_TRUE(WaitUntil([] { return channelClient().core().state.load() == CHANNEL_JOINED; }))
      << channelClient().core().state.load();
  EXPECT_EQ(channelClient().core().ownSessionId.load(), qv_session_number());

  channelStop();
  EXPECT_FALSE(sessionContext().sessionThread.joinable());
  EXPECT_EQ(sessionContext().state.load(), SessionState::Stopped);
}

}  // namespace
}  // namespace session_test
