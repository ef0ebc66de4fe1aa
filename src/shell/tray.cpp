/*
 * Checks a tray menu before building it: separators are skipped, and each item needs a non-empty
 * id.
 */
#include "shell/tray.hpp"

#include <set>

#include <fmt/format.h>

namespace corvane::shell {

Result<Menu, ShellError> Menu::create(std::vector<MenuEntry> entries) {
  std::set<std::string> ids;
  for (const auto& entry : entries) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (item == nullptr) {
      continue;
    }
    if (item->id.empty()) {
      return ShellError{fmt::format("menu item \"{}\" has no id", item->text)};
    }
    // The set's insert reports false for an id seen before, so the second item using it names the
    // error.
    if (!ids.insert(item->id).second) {
      return ShellError{fmt::format("menu item id \"{}\" is used twice", item->id)};
    }
  }
  return Menu(std::move(entries));
}

}  // namespace corvane::shell
