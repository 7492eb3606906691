/*
 * Forwards the channel client's requests to the qv_* library calls and keeps no state of its own.
 * Received data is copied out of the current instance's attributes under the library lock, so the
 * caller's bytes do not depend on that instance afterwards.
 */
#include "voip_client/channel_transport.h"

#include <mutex>

#include "client/client_instance.h"
#include "client/qv_api.h"

namespace {

class ClientLibraryTransport : public ChannelTransport {
 public:
  int32_t sendData(const uint8_t* data, int32_t length) override {
    return qv_voip_data_send(data, length, nullptr, 0, nullptr, 0, nullptr, 0);
  }

  bool receivedData(std::vector<uint8_t>& out) override {
    std::lock_guard lock(qv_api_mutex());
    if (!qv_initialized || qv_current_instance == nullptr) return false;
    // Either type is accepted as data; on false, out keeps its old contents.
    if (!AttributeTable::IsType(QV_VOIP_DATA, AttributeType::Binary) &&
        !AttributeTable::IsType(QV_VOIP_DATA, AttributeType::ObjectPassword)) {
      return false;
    }
    const std::span<const uint8_t> data = qv_current_instance->attributes.GetData(QV_VOIP_DATA);
    out.assign(data.begin(), data.end());
    return true;
  }

  int32_t sessionNumber() override { return qv_session_number(); }
  bool voipcastConnected() override { return qv_voipcast_connected() == 1; }
  std::string voipcastHost() override { return qv_get_string(QV_WORLD_VOIPCAST_HOST); }
  int32_t voipcastPort() override { return qv_get_int(QV_WORLD_VOIPCAST_PORT); }

  void sendVoipRights() override {
    // One lock spans the read and the send, so both belong to the same locked step.
    std::lock_guard lock(qv_api_mutex());
    const std::string rights = qv_get_string(QV_WORLD_VOIP_RIGHT);
    qv_voip_rights_send(rights.c_str());
  }
};

}  // namespace

ChannelTransport& clientLibraryTransport() {
  // Built on the first call; later calls return the same object.
  static ClientLibraryTransport transport;
  return transport;
}
