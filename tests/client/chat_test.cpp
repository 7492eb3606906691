// Chat and console lines: the attributes they fill and the channel filters
// that decide whether QV_EVENT_CHAT fires.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/chat.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

// Hands hand-built chat and console messages to the dispatcher of an instance that has no server
// behind it, then reads the event log and the attribute table. The connection kind passed to
// Dispatch selects the rule a chat line meets: the world filter or the stricter universe one. Both
// connections must be keyed first, or the dispatcher drops the line before any filter sees it. The
// last test calls the two filter functions on their own, without an instance.
class Chat : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    qv_event_set(QV_EVENT_CHAT, &RecordEvent<QV_EVENT_CHAT>);
    qv_event_set(QV_EVENT_CONSOLE_MESSAGE, &RecordEvent<QV_EVENT_CONSOLE_MESSAGE>);
    instance = AddBareInstance();
    // The handlers were registered before this instance existed, and it is built by hand, so the
    // loop copies both defaults into it.
    for (int slot : {QV_EVENT_CHAT, QV_EVENT_CONSOLE_MESSAGE}) {
      instance->SetEvent(slot, qv_default_events[slot]);
    }
    Key(instance->universe);
    Key(instance->world);
  }

  // The numbers are record tags; LineFillsEveryChatAttribute shows which attribute each one ends
  // up in. An empty channel leaves record 376 out, which is not the same as sending 0: a world
  // line without it is stored as channel 1, one with 0 as channel 0.
  static ProtocolMessage Line(const std::string& text, int32_t type,
                              std::optional<int32_t> channel) {
    ProtocolMessage line = ServerMessage(MSG_CHAT);
    line.AddString(102, text);
    line.AddString(29, "Ann");
    line.AddInt(32, 5);
    line.AddInt(27, 99);
    line.AddInt(103, type);
    if (channel) line.AddInt(376, *channel);
    return line;
  }

  ClientInstance* instance = nullptr;
};

TEST_F(Chat, WorldChannelFilter) {
  // The channel is compared as a whole value, not bit by bit: 1 and 256 each fire, but their sum
  // 257 does not. Channels 4 and 8 stay silent for type 0, and type 2 lifts the filter, so 4 and
  // 257 then fire. The stored column shows that the channel is kept as sent even when it is
  // filtered, including -1.
  struct Case {
    std::optional<int32_t> channel;
    int32_t type;
    bool fires;
    int32_t stored;
  } cases[] = {
      {0, 0, true, 0},
      {1, 0, true, 1},
      {2, 0, true, 2},
      {4, 0, false, 4},
      {8, 0, false, 8},
      {16, 0, true, 16},
      {32, 0, true, 32},
      {64, 0, true, 64},
      {128, 0, true, 128},
      {256, 0, true, 256},
      {257, 0, false, 257},
      {-1, 0, false, -1},
      {std::nullopt, 0, true, 1},  // missing counts as channel 1
      {4, 2, true, 4},
      {257, 2, true, 257},  // whispers fire on any channel
      {0x1000000, 0, false, 0x1000000},
  };
  for (const Case& c : cases) {
    Fired().clear();
    instance->Dispatch(Line("hi", c.type, c.channel), ConnectionKind::World);
    const std::string what = c.channel ? std::to_string(*c.channel) : "(none)";
    EXPECT_EQ(Fired().size(), c.fires ? 1u : 0u) << what << " type " << c.type;
    // Filtered lines still fill the attributes.
    EXPECT_EQ(instance->attributes.GetInt(QV_CHAT_CHANNEL), c.stored) << what;
    EXPECT_EQ(instance->attributes.GetInt(QV_CHAT_TYPE), c.type) << what;
    EXPECT_STREQ(instance->attributes.GetString(QV_CHAT_MESSAGE), "hi") << what;
  }
}

TEST_F(Chat, UniverseLinesFireOnlyOnTheUniverseChannel) {
  struct Case {
    std::optional<int32_t> channel;
    int32_t type;
    bool fires;
  } cases[] = {
      {0x1000000, 0, true}, {1, 0, false}, {std::nullopt, 0, false},
      {0, 0, false},        {1, 2, false},  // whispers get no exception here
  };
  for (const Case& c : cases) {
    Fired().clear();
    instance->Dispatch(Line("news", c.type, c.channel), ConnectionKind::Universe);
    // -99 only labels the case without a channel in a failure message.
    EXPECT_EQ(Fired().size(), c.fires ? 1u : 0u) << (c.channel ? *c.channel : -99);
  }
  EXPECT_STREQ(instance->attributes.GetString(QV_CHAT_MESSAGE), "news");
}

TEST_F(Chat, LineFillsEveryChatAttribute) {
  // 800 characters go in and 767 are kept: an overlong text is cut, and the line is still
  // delivered with its other attributes intact.
  instance->Dispatch(Line(std::string(800, 'w'), 2, 16), ConnectionKind::World);
  const AttributeTable& a = instance->attributes;
  EXPECT_EQ(std::string(a.GetString(QV_CHAT_MESSAGE)), std::string(767, 'w'));
  EXPECT_STREQ(a.GetString(QV_AVATAR_NAME), "Ann");
  EXPECT_EQ(a.GetInt(QV_CHAT_SESSION), 5);
  EXPECT_EQ(a.GetInt(QV_CHAT_CITIZEN), 99);
  EXPECT_EQ(a.GetInt(QV_CHAT_TYPE), 2);
  EXPECT_EQ(a.GetInt(QV_CHAT_CHANNEL), 16);
}

TEST_F(Chat, LineBeforeTheWorldConnectionIsKeyedIsDropped) {
  // Resetting the send cipher alone is enough to have the line dropped, though the receive cipher
  // is still keyed. Type 0 on channel 1 would otherwise fire, so the empty log is due to the
  // missing key.
  instance->world.sendCipher().Reset();
  instance->Dispatch(Line("hi", 0, 1), ConnectionKind::World);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Chat, ConsoleMessage) {
  ProtocolMessage line = ServerMessage(MSG_CONSOLE_MESSAGE);
  line.AddString(102, "Server restarts");
  // The tags do not follow the order of the attributes: 73 is red, 71 green, 69 blue, 70 bold and
  // 72 italics. The three colours differ so that a swapped pair would show, and the 7 sent for
  // italics is stored as 1.
  line.AddInt(73, 255);
  line.AddInt(71, 10);
  line.AddInt(69, 20);
  line.AddInt(70, 1);
  line.AddInt(72, 7);
  instance->Dispatch(line, ConnectionKind::World);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_CONSOLE_MESSAGE)});
  const AttributeTable& a = instance->attributes;
  EXPECT_STREQ(a.GetString(QV_CONSOLE_MESSAGE), "Server restarts");
  EXPECT_EQ(a.GetInt(QV_CONSOLE_RED), 255);
  EXPECT_EQ(a.GetInt(QV_CONSOLE_GREEN), 10);
  EXPECT_EQ(a.GetInt(QV_CONSOLE_BLUE), 20);
  EXPECT_EQ(a.GetInt(QV_CONSOLE_BOLD), 1);
  EXPECT_EQ(a.GetInt(QV_CONSOLE_ITALICS), 1);  // a bool attribute

  // The console message is a world message only.
  Fired().clear();
  instance->Dispatch(line, ConnectionKind::Universe);
  EXPECT_TRUE(Fired().empty());
}

TEST(ChatFilter, Functions) {
  EXPECT_TRUE(chat::WorldLineFires(0, 256));
  // Type 1 gets no exemption from the filter; the next line passes the same channel 512 with the
  // whisper type and fires.
  EXPECT_FALSE(chat::WorldLineFires(1, 512));
  EXPECT_TRUE(chat::WorldLineFires(chat::kWhisperType, 512));
  EXPECT_TRUE(chat::UniverseLineFires(chat::kUniverseChannel));
  // One above the universe channel is refused, so the match is exact and not a lower bound.
  EXPECT_FALSE(chat::UniverseLineFires(chat::kUniverseChannel + 1));
}

}  // namespace
