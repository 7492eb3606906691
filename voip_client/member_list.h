// ChannelMembers: member id -> name for the members of the own channel,
// read by the user list and by the screen-share receiver for sharer names.
// Its size is channelMemberCount.
//
// Threads: written by the session thread (ChannelClient::parseMemberList),
// read by the user-interface thread and the decoders. One lock guards the
// map; every call takes it for its whole run and calls nothing outside, so
// it is a leaf lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ChannelMembers {
 public:
  void clear();
  void remove(int32_t id);
  // Names id: an entry that already carries the name (under any id) goes
  // first, so a name stands for one member; an empty name only removes id.
  void assign(int32_t id, const std::string& name);

  size_t size() const;
  std::optional<std::string> nameOf(int32_t id) const;
  // Every member, by id.
  std::vector<std::pair<int32_t, std::string>> members() const;

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<int32_t, std::string> m_names;
};
