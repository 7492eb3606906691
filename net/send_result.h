// What became of a message handed to a connection's Send, at both ends (the
// client's ProtocolConnection and the development server's sessions). The
// client turns it into a reason where a request reports it; nothing here is
// a reason code or an error number.
#pragma once

#include <cstdint>

enum class SendResult : uint8_t {
  Sent = 0,      // written, or queued for a later flush
  NotConnected,  // not connected, closing, or the error flag is set: nothing sent
  TooLarge,      // the message does not serialise (or pack): nothing sent
  // The send cipher failed on the frame: nothing sent, and since the stream
  // can no longer match the peer's, the connection is given up.
  CipherFailed,
  // The socket layer refused the bytes or broke (lastSendError says how).
  SocketError,
};
