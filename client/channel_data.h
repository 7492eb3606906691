// Channel data: the MSG_CHANNEL_DATA path the collab channel and the screen
// share are built on.
//
// Sending (qv_voip_data_send, client/qv_api.h): up to four blobs in one
// message, on the voice-cast connection while a voice-cast server is set,
// else on the world connection. Never compressed.
//
// Receiving (ClientInstance::HandleWorldVoipData and HandleVoipcastVoipData):
// the first tag-16 blob replaces QV_VOIP_DATA and QV_EVENT_VOIP_DATA fires;
// its handler reads the attribute under qv_api_mutex before the next message
// replaces it. The world handler ignores everything while a voice-cast
// server is set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/record_tags.h"

namespace channel_data {

// Record tags of the four blobs, in order.
inline constexpr uint16_t kBlobTags[4] = {TAG_DATA_1, TAG_DATA_2, TAG_DATA_3, TAG_DATA_4};
// Largest blob of one record (and of QV_VOIP_DATA).
inline constexpr size_t kMaxBlob = 65000;

}  // namespace channel_data
