/*
 * Builds the tray menu in English or Chinese; menu_locale_text picks the locale text from the
 * stored setting or the environment, and menu_language_for turns that text into a language.
 */
#include "app/tray_menu.hpp"

#include "core/utf8.hpp"

namespace corvane::app {

std::vector<shell::MenuEntry> tray_menu_entries(MenuLanguage language) {
  // Ids stay the same in both languages, so the menu handlers, which match on ids, work whatever
  // the text.
  const auto item = [language](std::string_view id, std::string_view english, std::string_view chinese) {
    const std::string_view text = language == MenuLanguage::Chinese ? chinese : english;
    return shell::MenuItem{std::string(id), std::string(text), shell::ItemState::Enabled};
  };
  return {
      // Some hosts (GNOME's AppIndicator) keep the left click for this menu, so the
      // popup must be reachable from it too.
      item("open", "Open Corvane", "打开 Corvane"),
      item("login", "Sign in", "登录"),
      item("logout", "Sign out", "退出登录"),
      shell::MenuSeparator{},
      item("pause", "Pause", "暂停连接"),
      item("resume", "Resume", "继续连接"),
      shell::MenuSeparator{},
      item("dashboard", "Open Dashboard\u2026", "打开 Dashboard\u2026"),
      shell::MenuSeparator{},
      item("quit", "Quit Corvane", "退出 Corvane"),
  };
}

std::string menu_locale_text(const std::optional<std::string>& stored_locale, const EnvLookup& env) {
  if (stored_locale) return *stored_locale;
  // Read in POSIX precedence; for example, with LC_ALL empty, LC_MESSAGES unset and
  // LANG=zh_CN.UTF-8, this returns zh_CN.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  }
  return {};
}

MenuLanguage menu_language_for(std::string_view locale_text) {
  // Case-sensitive: "ZH_CN" or an empty text gives English.
  return locale_text.starts_with("zh") ? MenuLanguage::Chinese : MenuLanguage::English;
}

}  // namespace corvane::app
