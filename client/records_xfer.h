// File transfer records on the transfer connection: offers, replies, data
// blocks, ends, results and show data. None reads a reason record; the
// result reports its outcome through QV_XFER_RC, which it clears afterwards.
#pragma once

#include "client/records_routes.h"

namespace records {

void HandleXferOffer(RecordHost& host, const ProtocolMessage& message);
void HandleXferReply(RecordHost& host, const ProtocolMessage& message);
void HandleXferDataReply(RecordHost& host, const ProtocolMessage& message);
void HandleXferData(RecordHost& host, const ProtocolMessage& message);
void HandleXferEnd(RecordHost& host, const ProtocolMessage& message);
void HandleXferResult(RecordHost& host, const ProtocolMessage& message);
void HandleXferShowData(RecordHost& host, const ProtocolMessage& message);

}  // namespace records
