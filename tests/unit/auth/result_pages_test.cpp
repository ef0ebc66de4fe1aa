#include <gtest/gtest.h>

#include <string>

#include "auth/result_pages.hpp"

namespace corvane::auth {
namespace {

// The pages are fixed texts: rebuild each from its parts and compare byte for byte.
TEST(ResultPages, AreTheFixedDocuments) {
  const std::string style =
      "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#0c0e1a;"
      "color:#e9eef9;display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
      "main{text-align:center}h1{font-size:18px;margin:0 0 8px}p{font-size:14px;color:#9aa3b8;margin:0}";
  auto page = [&](const std::string& title, const std::string& heading, const std::string& line) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>\n<style>" + style +
           "</style></head>\n<body><main><h1>" + heading + "</h1><p>" + line + "</p></main></body></html>";
  };
  const std::string middle_dot = "\xC2\xB7";
  struct Case {
    std::string_view actual;
    std::string expected;
    std::size_t size;
  };
  const Case cases[] = {
      {SIGNED_IN_PAGE,
       page("Corvane " + middle_dot + " \xE5\xB7\xB2\xE7\x99\xBB\xE5\xBD\x95",
            "\xE5\xB7\xB2\xE7\x99\xBB\xE5\xBD\x95 Corvane Desktop",
            "\xE5\x8F\xAF\xE4\xBB\xA5\xE5\x85\xB3\xE9\x97\xAD\xE6\xAD\xA4\xE9\xA1\xB5\xE9\x9D\xA2\xEF\xBC\x8C"
            "\xE8\xBF\x94\xE5\x9B\x9E\xE8\x8F\x9C\xE5\x8D\x95\xE6\xA0\x8F\xE3\x80\x82"),
       502},
      {CANCELLED_PAGE,
       page("Corvane " + middle_dot + " \xE5\xB7\xB2\xE5\x8F\x96\xE6\xB6\x88", "\xE5\xB7\xB2\xE5\x8F\x96\xE6\xB6\x88",
            "\xE6\x9C\xAA\xE6\x8E\x88\xE6\x9D\x83 Corvane Desktop\xE3\x80\x82"),
       472},
      {FAILED_PAGE,
       page("Corvane " + middle_dot + " \xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5",
            "\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5",
            "\xE8\xAF\xB7\xE5\x9B\x9E\xE5\x88\xB0\xE8\x8F\x9C\xE5\x8D\x95\xE6\xA0\x8F\xE9\x87\x8D\xE8\xAF\x95\xE3\x80\x82"),
       477},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
    EXPECT_EQ(c.actual.size(), c.size);
  }
  EXPECT_EQ(RESULT_PAGE_CONTENT_TYPE, "text/html; charset=utf-8");
}

}  // namespace
}  // namespace corvane::auth
