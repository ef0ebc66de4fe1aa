#include <gtest/gtest.h>

#include "shell/page_origin.hpp"

namespace corvane::shell {
namespace {

TEST(PageOrigin, OnlyTheShellsOwnOriginIsLocal) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"corvane://localhost", true},
      {"corvane://localhost/", true},
      {"corvane://localhost/index.html?x=1#top", true},
      {"corvane://localhost.evil.example/", false},
      {"corvane://localhost@evil.example/", false},
      {"corvane://localhost:8080/", false},
      {"corvane://other/", false},
      {"http://localhost/", false},
      {"https://corvane.example/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_page_url(url), local) << url;
}

TEST(PageOrigin, PercentDecoding) {
  EXPECT_EQ(percent_decode_path("/assets/index-Co_UCLD4.js"), "/assets/index-Co_UCLD4.js");
  EXPECT_EQ(percent_decode_path("/corvane%2Dmark.svg"), "/corvane-mark.svg");
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  for (const char* bad : {"/%", "/%4", "/%zz", "/%00x", "/end%2"}) {
    EXPECT_FALSE(percent_decode_path(bad)) << bad;
  }
}

TEST(PageOrigin, ContentTypes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Co_UCLD4.js", "text/javascript; charset=utf-8"},
      {"/assets/index-VvYWvo0G.css", "text/css; charset=utf-8"},
      {"/corvane-mark.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/icon.png", "image/png"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace corvane::shell
