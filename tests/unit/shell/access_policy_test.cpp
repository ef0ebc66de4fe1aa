/*
 * Checks the AccessPolicy derived from the builtin access manifests. Before each test, the fixture
 * resolves the manifests into a table and builds the policy from that table. refuse_builtin
 * returns nothing to allow a command from a call site, or a refusal text otherwise. opener_allows
 * judges the URLs the opener may open. The last test plugs refuse_builtin into a FakeShell to show
 * a refused built-in never runs.
 */
#include <gtest/gtest.h>

#include "access/access_manifest.hpp"
#include "access/access_table.hpp"
#include "fake_shell/fake_shell.hpp"
#include "shell/access_policy.hpp"

namespace corvane::shell {
namespace {

using access::CallSite;
using access::PageKind;

// The generated table, through the dispatch: what the page may call and from where.
class AccessPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = access::resolve_access_table(access::builtin_access_manifests());
    // A fatal failure in SetUp stops the test body from running on an empty table.
    ASSERT_TRUE(table);
    m_table = std::move(*table);
    // Built after the move from m_table, the table the fixture keeps for the whole test.
    m_policy = access_policy_from(m_table);
  }

  access::ResolvedAccessTable m_table;
  AccessPolicy m_policy;
};

TEST_F(AccessPolicyTest, BuiltinsTheTableGrantsOnlyToThePopupsOwnPage) {
  // The three sites differ in one respect each: remote only in page kind and URL, other only in
  // its labels.
  const CallSite popup{"popup", "popup", PageKind::Local, "corvane://localhost/"};
  const CallSite remote{"popup", "popup", PageKind::Remote, "https://evil.example/"};
  const CallSite other{"settings", "settings", PageKind::Local, "corvane://localhost/"};
  struct Case {
    const char* command;
    const CallSite* site;
    bool allowed;
  };
  // Names match exactly: "plugin:Window|set_size" differs from an allowed name by one capital
  // letter and is refused.
  const std::vector<Case> cases = {
      {"plugin:window|set_size", &popup, true},
      {"plugin:window|start_dragging", &popup, true},
      {"plugin:window|internal_toggle_maximize", &popup, true},
      {"plugin:event|listen", &popup, true},
      {"plugin:event|unlisten", &popup, true},
      {"plugin:opener|open_url", &popup, true},
      {"plugin:window|close", &popup, false},
      {"plugin:opener|open_path", &popup, false},
      {"plugin:Window|set_size", &popup, false},
      {"plugin:window|set_size", &remote, false},
      {"plugin:window|set_size", &other, false},
  };
  for (const auto& c : cases) {
    const auto refusal = m_policy.refuse_builtin(c.command, *c.site);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.command << " from " << c.site->window_label;
    if (refusal) {
      // Every refusal text names the refused command, so it can be shown to the page as is.
      EXPECT_NE(refusal->find(c.command), std::string::npos) << *refusal;
    }
  }
}

TEST_F(AccessPolicyTest, OpenerScope) {
  // Accepted: web URLs, a loopback address with a port, mailto and tel.
  for (const char* url : {"https://corvane.example/dashboard/", "http://127.0.0.1:1/", "mailto:a@b.example", "tel:+100"}) {
    EXPECT_TRUE(m_policy.opener_allows(url)) << url;
  }
  // Refused: local files, script URLs, the shell's own corvane scheme and ftp.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "corvane://localhost/", "ftp://x.example/"}) {
    EXPECT_FALSE(m_policy.opener_allows(url)) << url;
  }
}

TEST_F(AccessPolicyTest, RefusedBuiltinDoesNotRunThroughTheDispatch) {
  auto shell = testing::FakeShell::create();
  // The fake shell's dispatch asks this function before running any built-in.
  shell->refuse_builtin = m_policy.refuse_builtin;
  auto result = shell->invoke("plugin:window|close").wait();
  ASSERT_TRUE(result && result->has_error());
  EXPECT_NE(result->error().find("plugin:window|close"), std::string::npos);
  // An empty operation log on the popup shows the close never reached the window.
  EXPECT_TRUE(shell->popup()->operations().empty());
}

}  // namespace
}  // namespace corvane::shell
