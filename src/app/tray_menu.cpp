#include "app/tray_menu.hpp"

#include <array>

#include "core/utf8.hpp"

namespace corvane::app {
namespace {

constexpr MenuEntry item(std::string_view id, std::string_view en, std::string_view zh) {
  return {MenuEntry::Kind::Item, id, en, zh};
}
constexpr MenuEntry separator() { return {MenuEntry::Kind::Separator, {}, {}, {}}; }

constexpr std::array<MenuEntry, 9> MENU = {
    item("login", "Sign in", "登录"),
    item("logout", "Sign out", "退出登录"),
    separator(),
    item("pause", "Pause", "暂停连接"),
    item("resume", "Resume", "继续连接"),
    separator(),
    item("dashboard", "Open Dashboard\u2026", "打开 Dashboard\u2026"),
    separator(),
    item("quit", "Quit Corvane", "退出 Corvane"),
};

}  // namespace

std::span<const MenuEntry> tray_menu_entries() { return MENU; }

std::string menu_locale_text(const std::optional<std::string>& stored_locale, const EnvLookup& env) {
  if (stored_locale) return *stored_locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  }
  return {};
}

MenuLanguage menu_language_for(std::string_view locale_text) {
  return locale_text.starts_with("zh") ? MenuLanguage::Chinese : MenuLanguage::English;
}

}  // namespace corvane::app
