// Datagrams arrive from the network: every received size and content
// through the datagram worker's classification, the deciphering, the clock
// reply reader and the development server's relay checks.
//
// Input: the datagram, at most two slots (what the readers' buffers hold).
//
// Checks: voice is only ever 45 to 1487 consistent bytes and deciphers in
// place within them (the copy handed over is exactly the received size, so
// any read or write past it is reported); a clock reply is only ever 40
// bytes; deciphering then enciphering restores the bytes; the relay's
// verdicts agree with the lengths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devserver/voice_datagram_relay.h"
#include "net/udp.h"
#include "net/udp_datagram.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t size) {
  std::fprintf(stderr, "voice_datagram: %s (%zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UDP::kReceiveBufferSize) return 0;
  const std::vector<uint8_t> input(data, data + size);

  VoiceDatagram::ClockReply reply;
  const UDP::Received kind = UDP::Classify(input.data(), size, reply);
  if (kind == UDP::Received::ClockReply && size != VoiceDatagram::kClockReplySize) {
    Fail("clock reply of another size", size);
  }
  if (kind == UDP::Received::Voice) {
    if (size < VoiceDatagram::kMinReceivedVoice || size > VoiceDatagram::kMaxDatagram) {
      Fail("voice of a size receivers refuse", size);
    }
    if (!VoiceDatagram::IsConsistent(input.data(), size)) Fail("inconsistent voice", size);
  }

  std::vector<uint8_t> copy = input;
  if (VoiceDatagram::Decipher(copy.data(), copy.size())) {
    if (!VoiceDatagram::IsConsistent(input.data(), size)) Fail("deciphered inconsistent", size);
    if (!VoiceDatagram::Encipher(copy.data(), copy.size()) || copy != input) {
      Fail("decipher and encipher disagree", size);
    }
  } else if (copy != input) {
    Fail("refused datagram changed", size);
  }

  const VoiceDatagramRelay::Kind relay = VoiceDatagramRelay::classify(input.data(), size);
  if (relay != VoiceDatagramRelay::Kind::Malformed &&
      !VoiceDatagram::IsConsistent(input.data(), size)) {
    Fail("relay took inconsistent lengths", size);
  }
  if (relay == VoiceDatagramRelay::Kind::Voice && size < VoiceDatagram::kMinReceivedVoice) {
    Fail("relay took a voice datagram receivers refuse", size);
  }
  if (relay == VoiceDatagramRelay::Kind::KeepAlive && size != VoiceDatagram::kHeaderSize) {
    Fail("keep-alive with a payload", size);
  }
  return 0;
}
