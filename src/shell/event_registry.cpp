/*
 * Keeps the pages' event subscriptions in one vector guarded by a mutex, so its methods may be
 * called from different threads. Listener ids come from a counter that starts at 1 and only
 * increases. To unlisten, the id, the event and the web view must all match.
 */
#include "shell/event_registry.hpp"

#include <algorithm>

namespace corvane::shell {

bool is_valid_event_name(std::string_view name) {
  // The empty name is refused here, because all_of alone would accept it.
  if (name.empty()) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::uint64_t EventRegistry::listen(std::string_view webview_label, std::string_view event, std::uint64_t handler) {
  std::lock_guard lock(m_mutex);
  const auto id = m_next_id++;
  m_listeners.push_back(Listener{id, std::string(webview_label), std::string(event), handler});
  return id;
}

bool EventRegistry::unlisten(std::string_view webview_label, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  const auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [&](const Listener& l) {
    // Matching on the web view as well means one page cannot remove another page's listener by its
    // id.
    return l.id == id && l.event == event && l.webview_label == webview_label;
  });
  if (it == m_listeners.end()) {
    return false;
  }
  m_listeners.erase(it);
  return true;
}

void EventRegistry::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_listeners, [&](const Listener& l) { return l.webview_label == webview_label; });
}

std::vector<EventRegistry::Target> EventRegistry::targets(std::string_view event) const {
  std::lock_guard lock(m_mutex);
  std::vector<Target> out;
  for (const auto& l : m_listeners) {
    if (l.event != event) {
      continue;
    }
    // Pages appear in the order of their first listener. For example, listeners A/1, B/2, A/3 give
    // A:[1,3], B:[2].
    auto it = std::find_if(out.begin(), out.end(), [&](const Target& t) { return t.webview_label == l.webview_label; });
    if (it == out.end()) {
      out.push_back(Target{l.webview_label, {}});
      it = std::prev(out.end());
    }
    it->handlers.push_back(l.handler);
  }
  return out;
}

}  // namespace corvane::shell
