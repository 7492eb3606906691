// The world list and the user list of the universe.
//
// qv_world_list sends the stored world-list iterator; each MSG_WORLD_LIST
// entry fires QV_EVENT_WORLDLIST_ENTRY, and MSG_WORLD_LIST_RESULT stores the
// next iterator and QV_WORLDLIST_MORE and fires QV_CALLBACK_WORLD_LIST with
// the reason. Without callback 9 qv_world_list blocks until that result (at
// most about 10 s). User-list entries and results work the same way on
// their own iterator; the client has no request of its own for them, the
// universe pushes them. A login reply and a universe loss reset both
// iterators, so the next listing starts from the beginning.
#pragma once

#include <cstdint>

namespace lists {}  // namespace lists
