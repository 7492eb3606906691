#include "fuzz/seeds/seeds.h"

#include <cstring>

#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

std::vector<uint8_t> Wire(ProtocolMessage& message) {
  std::vector<uint8_t> out(ProtocolMessage::kMaxSize);
  size_t length = 0;
  if (!message.Serialize(out.data(), out.size(), length)) return {};
  out.resize(length);
  return out;
}

std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

void AddMessageSeeds(std::vector<FuzzSeed>& seeds) {
  for (uint16_t version : {1, 3, 4, 5}) {
    ProtocolMessage chat;
    chat.SetHeader(MSG_CHAT, 0, version);
    chat.AddString(1, "hello there").AddInt(2, 7).AddByte(3, 1).AddFloat(4, 1.5f);
    chat.AddDouble(5, 2.25).AddInt64(6, -5);
    const uint8_t blob[] = {1, 2, 3, 4, 5, 0, 255};
    chat.AddData(7, blob, sizeof blob);
    seeds.push_back({"message_unserialize", "chat-v" + std::to_string(version), Wire(chat)});

    ProtocolMessage wide;
    wide.SetHeader(MSG_CHANNEL_DATA, 0, version);
    std::vector<uint8_t> payload(3000, 0x5a);
    wide.AddData(80, payload.data(), payload.size());
    auto frame = Wire(wide);
    seeds.push_back({"message_unserialize", "data-v" + std::to_string(version), frame});

    std::vector<uint8_t> container(frame.size() + 512);
    size_t length = container.size();
    if (wide.Compress(container.data(), length, frame.data(), frame.size())) {
      container.resize(length);
      seeds.push_back({"message_unserialize", "container-v" + std::to_string(version), container});
    }
  }
}

void AddTextSeeds(std::vector<FuzzSeed>& seeds) {
  const char* texts[] = {"12", "-7", "3.25", "1e9", "  42abc", "1~5, 9, -3~-1", "*", "0~2147483647,12~3"};
  int n = 0;
  for (const char* text : texts) {
    std::vector<uint8_t> bytes = {0, static_cast<uint8_t>(n * 37 % 250)};
    auto body = Bytes(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    seeds.push_back({"text_parsers", "text-" + std::to_string(n++), bytes});
  }
}

}  // namespace

std::vector<FuzzSeed> AllFuzzSeeds() {
  std::vector<FuzzSeed> seeds;
  AddMessageSeeds(seeds);
  AddTextSeeds(seeds);
  return seeds;
}
