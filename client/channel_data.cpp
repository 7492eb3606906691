// Channel data: qv_voip_data_send and the two receive handlers.
#include "client/channel_data.h"

#include <mutex>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "client/xfer_voipcast.h"
#include "net/message_types.h"

namespace {

// Fills QV_VOIP_DATA from the first tag-16 blob; true when there is one to
// announce.
bool TakeChannelData(AttributeTable& attributes, const ProtocolMessage& message) {
  if (AttributeTable::IsType(QV_VOIP_DATA, AttributeType::Binary) ||
      AttributeTable::IsType(QV_VOIP_DATA, AttributeType::ObjectPassword)) {
    attributes.SetData(QV_VOIP_DATA, nullptr, 0);
  }
  // Only the first tag-16 record counts, even when it is empty and a later
  // one is not.
  const MessageAttribute* record = message.Find(channel_data::kBlobTags[0], WIRE_DATA);
  if (record == nullptr || !record->HasHeapValue() || record->AsData().empty()) return false;
  std::span<const uint8_t> blob = record->AsData();
  if (blob.size() > channel_data::kMaxBlob) blob = blob.first(channel_data::kMaxBlob);
  return attributes.SetData(QV_VOIP_DATA, blob);
}

}  // namespace

void ClientInstance::HandleWorldVoipData(const ProtocolMessage& message) {
  // With a voice-cast server set, the room's channel runs there alone.
  if (xfer_voipcast::ServerSet(*this)) return;
  if (TakeChannelData(attributes, message)) FireEvent(QV_EVENT_VOIP_DATA);
}

void ClientInstance::HandleVoipcastVoipData(const ProtocolMessage& message) {
  if (TakeChannelData(attributes, message)) FireEvent(QV_EVENT_VOIP_DATA);
}

int32_t qv_voip_data_send(const void* data1, int32_t length1, const void* data2, int32_t length2,
                          const void* data3, int32_t length3, const void* data4, int32_t length4) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = client_internal::CurrentForRequest(instance)) return reason;
  if (!instance->world.inWorld()) return QV_REASON_NOT_CONNECTED;

  const struct {
    const void* data;
    int32_t length;
  } blobs[4] = {{data1, length1}, {data2, length2}, {data3, length3}, {data4, length4}};
  // A blob the record cannot carry would go out empty while the caller is
  // told it was sent; refuse the whole message instead.
  for (const auto& blob : blobs) {
    if (blob.data == nullptr || blob.length == 0) continue;
    if (blob.length < 0 || static_cast<size_t>(blob.length) > channel_data::kMaxBlob) {
      return QV_REASON_SERIALIZE_FAILED;
    }
  }

  ProtocolConnection* target = &instance->world;
  if (xfer_voipcast::ServerSet(*instance)) {
    if (!instance->voipcast.loggedIn()) return QV_REASON_NOT_CONNECTED;
    target = &instance->voipcast;
  }

  ProtocolMessage message;
  message.SetHeader(MSG_CHANNEL_DATA, 0, 0);
  for (size_t i = 0; i < 4; ++i) {
    if (blobs[i].data == nullptr || blobs[i].length == 0) continue;
    message.AddData(channel_data::kBlobTags[i], blobs[i].data,
                    static_cast<size_t>(blobs[i].length));
  }
  return ReasonOfSend(target->Send(message));
}
