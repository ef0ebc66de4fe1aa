#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// Event names are limited to letters, digits and "-", "/", ":", "_", so they can be
// compared and logged without surprises.
bool is_valid_event_name(std::string_view name);

// The pages' event subscriptions. A listener belongs to one web view; its handler
// number is the page script's own reference to the callback.
class EventRegistry {
 public:
  struct Target {
    std::string webview_label;
    std::vector<std::uint64_t> handlers;  // in subscription order
  };

  // Subscribes the page of `webview_label`; gives the listener's id (never 0).
  std::uint64_t listen(std::string_view webview_label, std::string_view event, std::uint64_t handler);

  // Removes one listener of that page; false when it has none with that id and event.
  bool unlisten(std::string_view webview_label, std::string_view event, std::uint64_t id);

  // Drops every listener of a page, for a page that was reloaded or left.
  void forget_webview(std::string_view webview_label);

  // Every page with a listener of `event`, with the handlers to call there.
  std::vector<Target> targets(std::string_view event) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string webview_label;
    std::string event;
    std::uint64_t handler;
  };

  mutable std::mutex m_mutex;
  std::uint64_t m_next_id = 1;
  std::vector<Listener> m_listeners;
};

}  // namespace corvane::shell
