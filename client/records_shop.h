// Shop, purchase, licence and CAV records. Universe replies about world
// licences, shop items, shop transactions and purchases, and the CAV
// records of both servers.
//
// Gates: several universe handlers accept a record only for an
// administrator (own citizen number 1 or own privilege number 1) or for the
// record's own citizen; a record that fails its gate is dropped without a
// report. MSG_CAV_192 assembles numbered data pieces into the instance's
// CAV scratch area.
#pragma once

#include <cstdint>

#include "client/records_routes.h"

namespace records {

// The largest assembled CAV definition, and the reason left in the universe
// reason when the pieces do not fit.
inline constexpr size_t kMaxCavDefinition = kCavScratchData;
inline constexpr int32_t kCavTooLongReason = 17;

bool IsAdministrator(RecordHost& host);

void HandleLicenseAttributes(RecordHost& host, const ProtocolMessage& message);
void HandleLicenseResult(RecordHost& host, const ProtocolMessage& message);
void HandleUniverseCavNotice(RecordHost& host, const ProtocolMessage& message);
void HandleUniverseCavChange(RecordHost& host, const ProtocolMessage& message);
void HandleUniverseCav(RecordHost& host, const ProtocolMessage& message);
void HandleUniverseCavResult(RecordHost& host, const ProtocolMessage& message);
void HandleUniverseCav192(RecordHost& host, const ProtocolMessage& message);
void HandleShopItem(RecordHost& host, const ProtocolMessage& message);
void HandleShopItemChanged(RecordHost& host, const ProtocolMessage& message);
void HandleShopItem202(RecordHost& host, const ProtocolMessage& message);
void HandleShopTransTotal(RecordHost& host, const ProtocolMessage& message);
void HandleShopTrans207(RecordHost& host, const ProtocolMessage& message);
void HandleShopTransList(RecordHost& host, const ProtocolMessage& message);
void HandleShopTrans210(RecordHost& host, const ProtocolMessage& message);
void HandleUniversePurchase(RecordHost& host, const ProtocolMessage& message);
void HandleShopItem216(RecordHost& host, const ProtocolMessage& message);
void HandleWorldCavChange(RecordHost& host, const ProtocolMessage& message);
void HandleWorldCav(RecordHost& host, const ProtocolMessage& message);
void HandleWorldCavResult(RecordHost& host, const ProtocolMessage& message);
void HandleWorldPurchase(RecordHost& host, const ProtocolMessage& message);

}  // namespace records
