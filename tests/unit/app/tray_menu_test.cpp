#include "app/tray_menu.hpp"

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

TEST(TrayMenu, OpenFirstThenTheNineEntriesInOrderWithBothLanguages) {
  struct Row {
    const char* id;
    const char* en;
    const char* zh;
  };
  const std::vector<Row> expected = {
      {"open", "Open Corvane", "打开 Corvane"},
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
  for (const MenuLanguage language : {MenuLanguage::English, MenuLanguage::Chinese}) {
    const auto entries = tray_menu_entries(language);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto* item = std::get_if<shell::MenuItem>(&entries[i]);
      if (std::string_view(expected[i].id).empty()) {
        EXPECT_TRUE(std::holds_alternative<shell::MenuSeparator>(entries[i])) << i;
        continue;
      }
      ASSERT_NE(item, nullptr) << i;
      EXPECT_EQ(item->id, expected[i].id) << i;
      EXPECT_EQ(item->text, language == MenuLanguage::Chinese ? expected[i].zh : expected[i].en) << i;
      EXPECT_EQ(item->state, shell::ItemState::Enabled) << i;
    }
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
