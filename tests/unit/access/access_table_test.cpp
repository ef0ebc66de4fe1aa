#include "access/access_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "access/access_manifest.hpp"

namespace corvane::access {
namespace {

// The commands that the popup page's grant must reach, by plugin name.
const std::map<std::string, std::vector<std::string>> EXPECTED_KEYS = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "set_size", "start_dragging", "theme", "title"}},
};

const CallSite POPUP{"popup", "popup", PageKind::Local, "corvane://localhost/index.html"};

class AccessTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    manifests = new AccessManifests(builtin_access_manifests());
    auto resolved = resolve_access_table(*manifests);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().text();
    table = new ResolvedAccessTable(std::move(*resolved));
  }
  static void TearDownTestSuite() {
    delete table;
    delete manifests;
  }
  static inline AccessManifests* manifests = nullptr;
  static inline ResolvedAccessTable* table = nullptr;
};

TEST_F(AccessTable, ManifestsOfferTheirCommandsAndDefaultSets) {
  struct Row {
    std::string key;
    std::size_t permissions;
    std::size_t default_entries;
  };
  const Row rows[] = {{"core", 0, 9},         {"core:app", 28, 7},    {"core:event", 8, 4},
                      {"core:image", 10, 5},  {"core:menu", 44, 22},  {"core:path", 16, 8},
                      {"core:resources", 2, 1}, {"core:tray", 22, 11}, {"core:webview", 36, 4},
                      {"core:window", 152, 26}, {"opener", 7, 3}};
  ASSERT_EQ(manifests->size(), std::size(rows));
  std::size_t total = 0;
  for (const Row& row : rows) {
    const AccessManifest& m = manifests->at(row.key);
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    EXPECT_EQ(m.default_set.identifier, "default");
    EXPECT_EQ(m.default_set.permissions.size(), row.default_entries) << row.key;
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    total += m.permissions.size();
    for (const auto& [id, permission] : m.permissions) EXPECT_EQ(permission.identifier, id);
  }
  EXPECT_EQ(total, 325u);

  const Permission& on_top = manifests->at("core:window").permissions.at("allow-set-always-on-top");
  EXPECT_EQ(on_top.commands_allow, std::vector<std::string>{"set_always_on_top"});
  EXPECT_TRUE(on_top.commands_deny.empty());
  const Permission& deny = manifests->at("core:window").permissions.at("deny-set-always-on-top");
  EXPECT_TRUE(deny.commands_allow.empty());
  EXPECT_EQ(deny.commands_deny, std::vector<std::string>{"set_always_on_top"});

  EXPECT_EQ(manifests->at("core").default_set.permissions.front(), "core:path:default");
  EXPECT_EQ(manifests->at("opener").default_set.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(manifests->at("core:window").default_set.permissions.back(), "allow-internal-toggle-maximize");
}

TEST_F(AccessTable, GrantsExactlyTheExpectedKeys) {
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : EXPECTED_KEYS) {
    for (const auto& command : commands) expected.insert("plugin:" + plugin + "|" + command);
  }
  std::set<std::string> actual;
  std::size_t grants = 0;
  for (const auto& [key, list] : table->allowed) {
    actual.insert(key);
    grants += list.size();
    for (const CommandGrant& grant : list) {
      EXPECT_FALSE(grant.scope.has_value()) << key;
      ASSERT_EQ(grant.windows.size(), 1u) << key;
      EXPECT_EQ(grant.windows[0].source(), "popup");
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_EQ(grant.context.kind, PageKind::Local);
    }
    const std::size_t expected_grants = key == "plugin:event|listen" || key == "plugin:event|unlisten" ? 2 : 1;
    EXPECT_EQ(list.size(), expected_grants) << key;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.size(), 92u);
  EXPECT_EQ(grants, 94u);
  EXPECT_TRUE(table->denied.empty());
  EXPECT_TRUE(table->command_scopes.empty());
  EXPECT_FALSE(table->app_manifest_present);
}

TEST_F(AccessTable, JudgesCallsByKeyWindowAndPage) {
  struct Case {
    std::string_view command;
    CallSite site;
    bool allowed;
  };
  const CallSite other_window{"settings", "settings", PageKind::Local, ""};
  const CallSite webview_only{"settings", "popup", PageKind::Local, ""};
  const CallSite remote{"popup", "popup", PageKind::Remote, "https://corvane.example/"};
  const Case cases[] = {
      {"plugin:window|set_size", POPUP, true},
      {"plugin:window|start_dragging", POPUP, true},
      {"plugin:window|internal_toggle_maximize", POPUP, true},
      {"plugin:window|title", POPUP, true},
      {"plugin:event|listen", POPUP, true},
      {"plugin:event|unlisten", POPUP, true},
      {"plugin:opener|open_url", POPUP, true},
      // Offered by the manifests but not granted.
      {"plugin:window|close", POPUP, false},
      {"plugin:opener|open_path", POPUP, false},
      {"plugin:window|set_always_on_top", POPUP, false},
      // Not offered at all, or not quite the key.
      {"plugin:nothing|here", POPUP, false},
      {"plugin:window|Set_size", POPUP, false},
      {"plugin:Window|set_size", POPUP, false},
      {"plugin:window|set_size ", POPUP, false},
      {"window|set_size", POPUP, false},
      // The wrong caller.
      {"plugin:window|set_size", other_window, false},
      {"plugin:window|set_size", webview_only, false},
      {"plugin:event|listen", other_window, false},
      {"plugin:window|set_size", remote, false},
      {"plugin:event|listen", remote, false},
  };
  for (const Case& c : cases) {
    const auto verdict = table->judge(c.command, c.site);
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.command << " from " << c.site.window_label;
    EXPECT_EQ(table->matching_grants(c.command, c.site).has_value(), c.allowed) << c.command;
    if (!verdict) {
      EXPECT_NE(verdict.error().text().find(std::string(c.command)), std::string::npos);
    }
  }
}

TEST_F(AccessTable, DuplicateGrantsChangeNoOutcome) {
  for (std::string_view key : {"plugin:event|listen", "plugin:event|unlisten"}) {
    const auto grants = table->matching_grants(key, POPUP);
    ASSERT_TRUE(grants.has_value());
    EXPECT_EQ(grants->size(), 2u);
    EXPECT_EQ(table->judge(key, POPUP).has_value(), table->judge("plugin:event|emit", POPUP).has_value());
    EXPECT_FALSE(table->judge(key, CallSite{"main", "main", PageKind::Local, ""}).has_value());
  }
}

TEST_F(AccessTable, OpenerScopeAllowsWebMailAndPhoneAddressesOnly) {
  const PluginScope* scope = table->global_scope("opener");
  ASSERT_NE(scope, nullptr);
  ASSERT_EQ(scope->allow.size(), 4u);
  const char* patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(scope->allow[i], nlohmann::json({{"url", patterns[i]}}));
  EXPECT_TRUE(scope->deny.empty());
  EXPECT_EQ(table->global_scopes.size(), 1u);
  EXPECT_EQ(table->global_scope("window"), nullptr);

  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://corvane.example/dashboard", true},
      {"http://127.0.0.1:8080/x?y#z", true},
      {"mailto:help@corvane.example", true},
      {"tel:+4930123456", true},
      {"HTTPS://corvane.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://corvane.example/", false},
      {"corvane://localhost/index.html", false},
      {"https:corvane.example", false},
      {" https://corvane.example", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_scope_allows(*scope, c.url), c.allowed) << c.url;

  PluginScope with_deny = *scope;
  with_deny.deny.push_back({{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(opener_scope_allows(with_deny, "https://blocked.example/a"));
  EXPECT_TRUE(opener_scope_allows(with_deny, "https://fine.example/a"));
}

TEST(AccessResolution, UnknownReferencesFailTheResolution) {
  AccessManifests manifests = builtin_access_manifests();
  manifests.at("core:window").default_set.permissions.push_back("allow-fly");
  auto broken = resolve_access_table(manifests);
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().text().find("allow-fly"), std::string::npos);

  manifests = builtin_access_manifests();
  manifests.erase("opener");
  EXPECT_FALSE(resolve_access_table(manifests).has_value());
}

TEST(AccessResolution, GrantedDenyPermissionsAreRefused) {
  AccessManifests manifests = builtin_access_manifests();
  manifests.at("core:window").default_set.permissions.push_back("deny-title");
  auto table = resolve_access_table(manifests);
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(table->denied.contains("plugin:window|title"));
  const auto verdict = table->judge("plugin:window|title", POPUP);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().reason, AccessRefusal::Reason::Denied);
  EXPECT_FALSE(table->matching_grants("plugin:window|title", POPUP).has_value());
}

TEST(GlobPattern, MatchesLikeAShellGlob) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"popup", "popup", true},       {"popup", "Popup", false},     {"popup", "popup2", false},
      {"popup", "", false},           {"", "", true},                {"pop*", "popup", true},
      {"*", "", true},                {"*up", "popup", true},        {"p*p*p*p", "popup", false},
      {"p*u*", "popup", true},        {"?opup", "popup", true},      {"?", "", false},
      {"[pq]opup", "qopup", true},    {"[!p]opup", "popup", false},  {"[a-z]*", "x", true},
      {"[]]", "]", true},             {"\\*", "*", true},            {"\\*", "a", false},
      {"https://*", "https://a/b/c", true}, {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  for (std::string_view bad : {"[abc", "\\", "[z-a]"}) EXPECT_FALSE(GlobPattern::compile(bad).has_value()) << bad;
}

}  // namespace
}  // namespace corvane::access
