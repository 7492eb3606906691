/*
 * Gates one encoded frame on the channel's state and talk spell, fills in its addressing and
 * passes it to the datagram link.
 */
#include "voip_client/voice_send.h"

#include "net/udp_datagram.h"
#include "voip_client/channel_client.h"
#include "voip_client/voice_link.h"

namespace {

// A private target of 1 stands for the own member.
constexpr int32_t kOwnTarget = 1;

}  // namespace

int32_t sendVoiceFrame(uint64_t timestamp, int32_t payloadType, uint32_t length,
                       const uint8_t* data) {
  ChannelClient& channel = channelClient();
  if (channel.core().state.load() != CHANNEL_JOINED || channel.core().memberCount.load() < 2) {
    return -1;
  }
  if (data == nullptr || length < 1 || length > kMaxVoiceFrameArgument) return -105;
  int32_t target = 0;
  // Comes after the checks, so a rejected frame announces no talk spell; the call also fills in
  // target, which stays 0 otherwise.
  if (!channel.announceTalkSpell(target)) return 0;
  const int32_t own = channel.core().ownSessionId.load();
  if (payloadType <= 0) payloadType = VoiceDatagram::kPayloadDefault;
  if (target == kOwnTarget) target = own;
  const int32_t sent = sendVoiceDatagram(timestamp, own, target, payloadType, length, data);
  return sent == -4 ? -4 : 0;
}
