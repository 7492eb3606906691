/*
 * A locked map whose assign keeps names as well as ids unique. Lookups hand out copies, which stay
 * valid after the lock is released.
 */
#include "voip_client/member_list.h"

#include <algorithm>

void ChannelMembers::clear() {
  std::lock_guard lock(m_mutex);
  m_names.clear();
}

void ChannelMembers::remove(int32_t id) {
  std::lock_guard lock(m_mutex);
  m_names.erase(id);
}

void ChannelMembers::assign(int32_t id, const std::string& name) {
  std::lock_guard lock(m_mutex);
  if (!name.empty()) {
    // If 5 is "x", assigning "x" to 7 removes 5 here.
    std::erase_if(m_names, [&](const auto& entry) { return entry.second == name; });
  }
  // Erased first because emplace does not replace the name of an id already present.
  m_names.erase(id);
  if (!name.empty()) m_names.emplace(id, name);
}

size_t ChannelMembers::size() const {
  std::lock_guard lock(m_mutex);
  return m_names.size();
}

std::optional<std::string> ChannelMembers::nameOf(int32_t id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_names.find(id);
  if (it == m_names.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<int32_t, std::string>> ChannelMembers::members() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::pair<int32_t, std::string>> out(m_names.begin(), m_names.end());
  std::sort(out.begin(), out.end());
  return out;
}
