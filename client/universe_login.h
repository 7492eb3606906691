// Universe connection and login: the login message, the universe attribute
// tags, and what the instance does with the login reply, the universe
// attributes and the citizen, result and ejection replies.
//
// The ClientInstance members live in universe_login.cpp: ConnectUniverse,
// Login, HandleLoginReply, HandleUniverseAttributes, HandleCitizenAttributes,
// HandleCitizenResult, HandleCitizenRights, HandleCitizenTitle,
// HandleRegisterResult, HandleUniverseResult122, HandleUniverseResult156,
// HandleUniverseEjection, HandleUniverseEjectionResult, HandleWorldEjection,
// HandleWorldEjectionResult. They run under qv_api_mutex, like every member.
//
// Secrets: the login and privilege passwords leave the client only as their
// digests; nothing here logs or traces them, and every copy made here is
// wiped before it is released.
#pragma once

#include <cstdint>
#include <span>

#include "client/attribute_table.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace universe_login {

// Values the login always carries (tags 67 and 211); the server reads them.
inline constexpr int32_t kLoginValue67 = 8;
inline constexpr int32_t kLoginValue211 = 589825;  // 0x90001

// MSG_LOGIN tags.
// Login reply tags besides the reason (121).

// Login reply reasons the client reacts to.
inline constexpr int32_t kReasonRelogin3 = 3;
inline constexpr int32_t kReasonRelogin13 = 13;
// The privilege is dropped after these.
inline constexpr int32_t kPrivilegeDropped[] = {42, 43, 70, 80};
// A citizen result with this reason renews the own world connection.
inline constexpr int32_t kReasonRenewWorld = 519;

// Builds MSG_LOGIN from the attributes (QV_LOGIN_NAME, QV_LOGIN_PASSWORD,
// QV_LOGIN_PRIVILEGE_NUMBER, QV_LOGIN_PRIVILEGE_PASSWORD,
// QV_CITIZEN_SEC_PASSWORD, QV_LOGIN_EMAIL, QV_LOGIN_APPLICATION) into out.
// Leading asterisks of a citizen name are removed and the shortened name is
// stored back into QV_LOGIN_NAME. Returns 0 when out is ready to send;
// otherwise the reason of the failed name or password check, or -1 for a
// tourist name (one beginning with a double quote) with a password; out is
// then to be discarded.
int32_t BuildLoginMessage(AttributeTable& attributes, int32_t clientNumber, int32_t clientId,
                          ProtocolMessage& out);

// The universe attribute of a MSG_ATTRIBUTES tag, or -1 for a tag that is
// ignored (19 to 21, and everything above 33).
int32_t UniverseAttributeOfTag(uint32_t tag);
inline constexpr uint16_t kMaxUniverseAttributeTag = 33;
inline constexpr uint16_t kUniverseObjectPasswordTag = 25;
inline constexpr int32_t kUniverseObjectRefreshDefault = 10080;

// Every universe attribute of the tag table (the reset set of the universe
// attributes handler).
std::span<const int32_t> UniverseAttributes();

// Resets every universe attribute to 0, "" or no bytes, except
// QV_UNIVERSE_OBJECT_REFRESH, which becomes 10080.
void ResetUniverseAttributes(AttributeTable& attributes);

// Overwrites the text of a string attribute in place before it is replaced
// or dropped, so a password does not linger in freed memory.
void WipeStringAttribute(AttributeTable& attributes, int32_t index);

}  // namespace universe_login
