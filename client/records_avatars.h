// Avatar records: avatars entering, changing and leaving the world, avatar
// addresses, clicks, URLs, teleports, citizens, the full avatar reply and
// the world-instance replies. All arrive on the world connection and are
// plain table members (records_routes.h).
#pragma once

#include "client/records_routes.h"

namespace records {

void HandleAvatarAddress(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarAdd(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarChange(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarClick(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarDelete(RecordHost& host, const ProtocolMessage& message);
void HandleTeleport(RecordHost& host, const ProtocolMessage& message);
void HandleUrl(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarUrl(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarCitizen(RecordHost& host, const ProtocolMessage& message);
void HandleWorldInstance160(RecordHost& host, const ProtocolMessage& message);
void HandleWorldInstance161(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarResult(RecordHost& host, const ProtocolMessage& message);

}  // namespace records
