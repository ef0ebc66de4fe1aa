#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.hpp"

namespace corvane::app {

inline constexpr std::string_view TRAY_ICON_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Corvane";

enum class MenuLanguage { English, Chinese };

// The program's only menu in `language`, in display order: plain, always-enabled
// text items and separators; the first item opens the popup. It never changes while the program runs.
std::vector<shell::MenuEntry> tray_menu_entries(MenuLanguage language);

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The locale text the menu language is decided on: the stored locale when state.json
// has one (whatever it holds, the empty text included), else the first of LC_ALL,
// LC_MESSAGES and LANG that is set, valid UTF-8 and not empty, else the empty text.
std::string menu_locale_text(const std::optional<std::string>& stored_locale, const EnvLookup& env);

// Chinese exactly when the text begins with the lower-case letters "zh".
MenuLanguage menu_language_for(std::string_view locale_text);

}  // namespace corvane::app
