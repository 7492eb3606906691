// RoomTables: the rooms the channel server names, for the Rooms tab.
//
//   roomList   room name -> count, in name order (what the tab lists)
//   roomNames  room id -> room name (a record without a name updates a room
//              already known by its id)
//   roomFlags  room name -> capability flags (0x10: moderated)
//
// Threads: written by the session thread (ChannelClient::parseRoomList),
// read by the user-interface thread. One lock guards the three maps; every
// call takes it for its whole run and calls nothing outside, so it is a
// leaf lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "voip_client/channel_records.h"

struct RoomEntry {
  std::string name;
  int32_t count = 0;
  int32_t flags = 0;

  bool operator==(const RoomEntry&) const = default;
};

class RoomTables {
 public:
  // Empties the three maps (a complete list follows).
  void clear();
  // Merges one record: with a name it (re)defines that room and its id;
  // without one it updates the room its id names, or nothing when the id
  // is unknown.
  void merge(const channel_records::RoomRecord& record);

  // Every room with a count, in name order.
  std::vector<RoomEntry> rooms() const;
  std::optional<RoomEntry> room(const std::string& name) const;
  // The name an id stands for, "" when unknown.
  std::string nameOf(int32_t id) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, int32_t> m_roomList;
  std::unordered_map<int32_t, std::string> m_roomNames;
  std::unordered_map<std::string, int32_t> m_roomFlags;
};
