#include <gtest/gtest.h>

#include <optional>

#include "auth/dashboard_discovery.hpp"

namespace corvane::auth {
namespace {

TEST(FindDashboardPublicPath, FollowsTheScriptReference) {
  struct Case {
    const char* what;
    std::string page;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"double quotes", R"(<script src="/static/umi.js"></script>)", "/static/"},
      {"single quotes", R"(<script src='/app/v2/umi.js'></script>)", "/app/v2/"},
      {"root", R"(<script src="/umi.js">)", "/"},
      {"protocol-relative", R"(<script src="//cdn.example/assets/umi.js">)", "//cdn.example/assets/"},
      {"absolute address", R"(<script src="https://cdn.example/umi.js">)", std::nullopt},
      {"relative path", R"(<script src="static/umi.js">)", std::nullopt},
      {"name with a query", R"(<script src="/static/umi.js?v=3">)", std::nullopt},
      {"no script", "<html><body>hello</body></html>", std::nullopt},
      {"script without src", R"(<link href="/x/" data-x="umi.js">)", std::nullopt},
      {"other script before", R"(<script src="/a/vendor.js"></script><script src="/b/umi.js">)", "/b/"},
      {"double-quoted name, single-quoted attribute", R"(<script src='/mix/umi.js">)", "/mix/"},
      {"last src before the name wins", R"(<img src="/img/"><script src="/js/umi.js">)", "/js/"},
      {"a double-quoted src is preferred even when farther away",
       R"(<script src="/dq/"><script src='/sq/umi.js">)", R"(/dq/"><script src='/sq/)"},
      {"first double-quoted name is used", R"(<script src="x/umi.js"><script src="/ok/umi.js">)", std::nullopt},
      {"single-quoted name only when no double-quoted one",
       R"(<script src='/sq/umi.js'><script src="bad/umi.js">)", std::nullopt},
      {"anything between the slashes", R"(src="/a b\"c/umi.js")", "/a b\\\"c/"},
      {"empty attribute", R"(src="umi.js")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_dashboard_public_path(c.page), c.path) << c.what;
}

}  // namespace
}  // namespace corvane::auth
