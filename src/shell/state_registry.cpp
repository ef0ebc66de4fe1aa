/*
 * Keeps one shared object per type in a mutex-guarded map; insert refuses a type already present
 * and find lends a raw pointer.
 */
#include "shell/state_registry.hpp"

namespace corvane::shell {

bool StateRegistry::insert(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(m_mutex);
  return m_objects.emplace(type, std::move(value)).second;
}

void* StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_objects.find(type);
  return it == m_objects.end() ? nullptr : it->second.get();
}

}  // namespace corvane::shell
