// Contacts: the citizens a user keeps a list of, with their online state.
//
// Requests (universe connection, sent only while logged in): qv_contact_add,
// qv_contact_change, qv_contact_confirm (0 confirms, -1 denies) and
// qv_contact_query (client/qv_api.h). The first three return the result of
// the send.
//
// Replies: MSG_CONTACT_ADD fires QV_CALLBACK_CONTACT_ADD with the reason,
// which stays the universe reason. Each MSG_CONTACT_QUERY entry, whether an
// answer to a query or pushed on a change, fires QV_EVENT_CONTACT_STATE; an
// entry with contact number 0 closes a listing and alone sets
// QV_CONTACT_MORE, so a caller pages on with the last number received while
// it is set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace contacts {

// Answers of qv_contact_confirm.
inline constexpr int32_t kConfirm = 0;
inline constexpr int32_t kDeny = -1;

}  // namespace contacts
