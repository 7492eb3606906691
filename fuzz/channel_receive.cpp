// Channel messages as the channel client receives them: blobs of
// MSG_CHANNEL_DATA through the one reader (channel_wire::decode, which the
// development server uses too), the dispatch by kind, the receipt steps and
// the list parsers, with the client's talk controls in between.
//
// Input: a mode byte, then blobs, each a big-endian 16-bit length and its
// bytes.
//   mode bit 0   the client is started (else every send is refused)
//   mode bit 1   it has joined channel 3 with talk rights before the blobs
//   mode bit 2   after each blob the user presses talk (and then stop)
//
// Checks: a blob decodes exactly when its two length fields agree with its
// size, and then encodes back to itself (reserved bytes aside); every
// record a list payload yields reads back from its written form; every
// message the client sends is one the reader takes; the member count is
// the size of the member table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "net/byte_order.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_records.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "channel_receive: %s\n", what);
  std::abort();
}

class Transport : public ChannelTransport {
 public:
  int32_t sendData(const uint8_t* data, int32_t length) override {
    channel_wire::ChannelMessage m;
    if (length < 0 || channel_wire::decode({data, static_cast<size_t>(length)}, m) !=
                          channel_wire::DecodeResult::Ok) {
      Fail("the client sent a message the reader refuses");
    }
    return 0;
  }
  bool receivedData(std::vector<uint8_t>&) override { return false; }
  int32_t sessionNumber() override { return 5; }
  bool voipcastConnected() override { return true; }
  std::string voipcastHost() override { return "127.0.0.1"; }
  int32_t voipcastPort() override { return 7000; }
  void sendVoipRights() override {}
};

class Voice : public ChannelVoice {
 public:
  int32_t voiceStart(const std::string&, const std::string&, bool) override { return 0; }
  void voiceStop(bool) override {}
  int32_t setCaptureEnabled(bool) override { return 0; }
  void setPlaybackEnabled(bool) override {}
  void setVolumes(float, float) override {}
  void setCaptureSend(bool) override {}
  uint32_t clientVoiceVersion() override { return 0x0500001A; }
  void setPerSpeakerStreams(bool) override {}
  void setLinkIds(int32_t, int32_t) override {}
  void setKeepAliveNow(bool) override {}
  void voiceConnect(const std::string&, uint16_t) override {}
  void voiceDisconnect() override {}
  void routeVoicePacket(int64_t, int32_t, int32_t, int32_t length, const uint8_t* data) override {
    // Touch every byte handed on: ASan sees a read past the blob.
    for (int32_t i = 0; i < length; ++i) sum += data[i];
  }
  void onVideoPacket(uint64_t, int32_t, uint32_t, uint32_t length, const uint8_t* data) override {
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
  }
  unsigned sum = 0;
};

void CheckDecode(std::span<const uint8_t> blob) {
  channel_wire::ChannelMessage m;
  const bool ok = channel_wire::decode(blob, m) == channel_wire::DecodeResult::Ok;
  const bool agree = blob.size() >= 20 && blob.size() <= channel_wire::kMaxMessage &&
                     LoadLe16(blob.data()) == blob.size() &&
                     LoadLe16(blob.data() + 16) + 20u == blob.size();
  if (ok != agree) Fail("decode disagrees with the length fields");
  if (!ok) return;
  std::vector<uint8_t> again = channel_wire::encode(m.kind, m.code, m.id, m.value, m.payload);
  std::vector<uint8_t> original(blob.begin(), blob.end());
  original[3] = original[18] = original[19] = 0;
  if (again != original) Fail("a decoded message does not encode back");

  const std::string_view text(reinterpret_cast<const char*>(m.payload.data()), m.payload.size());
  for (const channel_records::RoomRecord& r : channel_records::parseRoomRecords(text)) {
    if (r.name.size() > channel_records::kMaxRoomName) Fail("room name over its limit");
    auto back = channel_records::parseRoomRecords(channel_records::formatRoomRecord(r));
    if (back.size() != 1 || !(back[0] == r)) Fail("room record does not read back");
  }
  for (const channel_records::MemberRecord& r : channel_records::parseMemberRecords(text)) {
    if (r.name.size() > channel_records::kMaxMemberName) Fail("member name over its limit");
    if (!channel_wire::isMemberId(r.id)) Fail("member id out of range");
    auto back = channel_records::parseMemberRecords(channel_records::formatMemberRecord(r));
    if (back.size() != 1 || !(back[0] == r)) Fail("member record does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  Transport transport;
  Voice voice;
  ChannelClient client(transport, voice);
  if (mode & 1) client.channelStart();
  if (mode & 2) {
    client.handleChannelData(channel_wire::encode(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, 0x1F, 0));
    client.handleChannelData(channel_wire::encode(CH_KIND_SESSION_INFO, 0x1F, 3, 5));
    client.handleChannelData(channel_wire::encode(CH_KIND_ROOM_LIST, 0x41, 0, 0, "3=2|1|0~Lobby;"));
    client.handleChannelData(
        channel_wire::encode(CH_KIND_MEMBER_LIST, 0, 0, 0, "5=16~Me;6=16~Ann;"));
  }
  while (!input.empty()) {
    const uint16_t length = input.U16();
    const std::span<const uint8_t> blob = input.Take(length);
    // A copy of exactly the blob's size, so a read past it is caught.
    std::vector<uint8_t> exact(blob.begin(), blob.end());
    exact.shrink_to_fit();
    CheckDecode(exact);
    client.handleChannelData(exact);
    if (mode & 4) {
      client.startTalking();
      int32_t target = 0;
      client.announceTalkSpell(target);
      client.stopTalking();
    }
    if (client.core().memberCount != static_cast<int32_t>(client.members().size())) {
      Fail("member count differs from the member table");
    }
  }
  client.channelStop();
  return 0;
}
