/*
 * Counts and flags are keyed by room name, with an id-to-name index beside them, so a nameless
 * record is first resolved to a name and then updates the same entries as a named one. Readers get
 * copies made under the lock, which later merges cannot change.
 */
#include "voip_client/room_list.h"

void RoomTables::clear() {
  std::lock_guard lock(m_mutex);
  m_roomList.clear();
  m_roomNames.clear();
  m_roomFlags.clear();
}

void RoomTables::merge(const channel_records::RoomRecord& record) {
  std::lock_guard lock(m_mutex);
  if (!record.name.empty()) {
    m_roomList[record.name] = record.count;
    m_roomNames[record.id] = record.name;
    m_roomFlags[record.name] = record.flags;
    return;
  }
  // After id 7 came as "Lobby" with count 3, a nameless record for id 7 with count 5 sets Lobby to
  // 5 and replaces its flags too.
  auto known = m_roomNames.find(record.id);
  if (known == m_roomNames.end()) return;
  m_roomList[known->second] = record.count;
  m_roomFlags[known->second] = record.flags;
}

std::vector<RoomEntry> RoomTables::rooms() const {
  std::lock_guard lock(m_mutex);
  std::vector<RoomEntry> out;
  out.reserve(m_roomList.size());
  for (const auto& [name, count] : m_roomList) {
    auto flags = m_roomFlags.find(name);
    out.push_back({name, count, flags == m_roomFlags.end() ? 0 : flags->second});
  }
  return out;
}

std::optional<RoomEntry> RoomTables::room(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_roomList.find(name);
  if (it == m_roomList.end()) return std::nullopt;
  auto flags = m_roomFlags.find(name);
  return RoomEntry{name, it->second, flags == m_roomFlags.end() ? 0 : flags->second};
}

std::string RoomTables::nameOf(int32_t id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_roomNames.find(id);
  return it == m_roomNames.end() ? std::string() : it->second;
}
