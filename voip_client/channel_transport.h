// ChannelTransport: what the channel client asks of the client library.
//
// clientLibraryTransport() is the real one: the qv_* calls on the current
// instance. Tests bind a transport to one instance of several, or fake it.
//
// Threads and locks: the channel calls every operation with qv_api_mutex
// held (the library lock is recursive, so the real operations take it
// again); an implementation may rely on that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChannelTransport {
 public:
  virtual ~ChannelTransport() = default;

  // qv_voip_data_send with data as its only blob: a QV_REASON_* code.
  virtual int32_t sendData(const uint8_t* data, int32_t length) = 0;
  // The blob of QV_VOIP_DATA of the current instance, copied into out; false
  // when there is none or the attribute does not hold data.
  virtual bool receivedData(std::vector<uint8_t>& out) = 0;
  // qv_session_number.
  virtual int32_t sessionNumber() = 0;
  // qv_voipcast_connected.
  virtual bool voipcastConnected() = 0;
  // QV_WORLD_VOIPCAST_HOST and QV_WORLD_VOIPCAST_PORT.
  virtual std::string voipcastHost() = 0;
  virtual int32_t voipcastPort() = 0;
  // qv_voip_rights_send with the text of QV_WORLD_VOIP_RIGHT.
  virtual void sendVoipRights() = 0;
};

// The client library's current instance.
ChannelTransport& clientLibraryTransport();
