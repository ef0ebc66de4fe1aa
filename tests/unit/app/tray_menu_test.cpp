#include "app/tray_menu.hpp"

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

TEST(TrayMenu, NineEntriesInOrderWithBothLanguages) {
  struct Row {
    const char* id;
    const char* en;
    const char* zh;
  };
  const std::vector<Row> expected = {
      {"login", "Sign in", "登录"},
      {"logout", "Sign out", "退出登录"},
      {"", "", ""},
      {"pause", "Pause", "暂停连接"},
      {"resume", "Resume", "继续连接"},
      {"", "", ""},
      {"dashboard", "Open Dashboard\xE2\x80\xA6", "打开 Dashboard\xE2\x80\xA6"},
      {"", "", ""},
      {"quit", "Quit Corvane", "退出 Corvane"},
  };
  const auto entries = tray_menu_entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool separator = std::string_view(expected[i].id).empty();
    EXPECT_EQ(entries[i].kind, separator ? MenuEntry::Kind::Separator : MenuEntry::Kind::Item) << i;
    EXPECT_EQ(entries[i].id, expected[i].id) << i;
    EXPECT_EQ(entries[i].text(MenuLanguage::English), expected[i].en) << i;
    EXPECT_EQ(entries[i].text(MenuLanguage::Chinese), expected[i].zh) << i;
  }
}

TEST(MenuLanguage, StoredLocaleThenEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    Env env;
    MenuLanguage expected;
  } cases[] = {
      {"stored en beats Chinese LANG", "en", {{"LANG", "zh_CN.UTF-8"}}, MenuLanguage::English},
      {"stored zh", "zh", {}, MenuLanguage::Chinese},
      {"stored empty is never passed over", "", {{"LANG", "zh_CN.UTF-8"}}, MenuLanguage::English},
      {"stored unknown value", "fr", {{"LC_ALL", "zh_CN"}}, MenuLanguage::English},
      {"empty LC_ALL skipped, LANG Chinese", std::nullopt, {{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, MenuLanguage::Chinese},
      {"LC_ALL wins over LANG", std::nullopt, {{"LC_ALL", "en_US"}, {"LANG", "zh_CN"}}, MenuLanguage::English},
      {"LC_MESSAGES before LANG", std::nullopt, {{"LC_MESSAGES", "zh_TW"}, {"LANG", "en_US"}}, MenuLanguage::Chinese},
      {"capital letters", std::nullopt, {{"LANG", "ZH_CN"}}, MenuLanguage::English},
      {"single letter", std::nullopt, {{"LANG", "z"}}, MenuLanguage::English},
      {"invalid UTF-8 passed over", std::nullopt, {{"LC_ALL", "en\xff"}, {"LANG", "zh_CN"}}, MenuLanguage::Chinese},
      {"nothing set", std::nullopt, {}, MenuLanguage::English},
  };
  for (const auto& c : cases) {
    const Env env = c.env;
    auto lookup = [&env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(menu_language_for(menu_locale_text(c.stored, lookup)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane::app
