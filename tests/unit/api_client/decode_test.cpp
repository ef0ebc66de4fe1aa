#include <gtest/gtest.h>

#include "api_client/api_client.hpp"

namespace corvane::api {
namespace {

HttpReply reply(std::uint16_t status, std::string body) { return HttpReply{status, std::move(body)}; }

TEST(DecodeResponse, StatusAndEnvelopeRules) {
  struct Case {
    HttpReply reply;
    const char* text;  // the error's display text, or nullptr for success
  };
  const Case cases[] = {
      {reply(401, R"({"message":"x"})"), "unauthorized \u2014 PAT is invalid or expired"},
      {HttpReply{401, ApiError::http("body never read")}, "unauthorized \u2014 PAT is invalid or expired"},
      {reply(403, R"({"message":"no access"})"), "forbidden: no access"},
      {reply(403, ""), "forbidden: forbidden"},
      {reply(403, R"({"message":5,"details":""})"), "forbidden: forbidden"},
      {reply(500, "<html>oops</html>"), "server error 500: HTTP 500"},
      {reply(404, R"({"message":"gone","details":"edge 7"})"), "server error 404: gone: edge 7"},
      {reply(404, R"({"details":"edge 7"})"), "server error 404: edge 7"},
      {reply(404, R"(["message"])"), "server error 404: HTTP 404"},
      {reply(300, R"({"code":0,"data":{}})"), "server error 300: HTTP 300"},
      {reply(199, R"({"code":0,"data":{}})"), "server error 199: HTTP 199"},
      {reply(299, R"({"code":0,"data":{}})"), nullptr},
      {reply(200, R"({"code":200,"data":{"edges":[]}})"), nullptr},
      {reply(200, "not json"), nullptr},
      {reply(200, R"({"code":0,"data":null})"), "malformed response: missing data field"},
      {reply(200, R"({"code":200})"), "malformed response: missing data field"},
      {reply(200, R"({"code":1001,"message":"m","details":"d","data":null})"), "server error 200: m: d"},
      {reply(201, R"({"code":1001,"message":"","details":"d"})"), "server error 201: : d"},
      {reply(200, R"({"code":1001,"message":"m"})"), "server error 200: m"},
      {reply(200, R"({"code":1001})"), "server error 200: "},
      {HttpReply{200, ApiError::http("Operation timed out")}, "http error: Operation timed out"},
  };
  for (const auto& c : cases) {
    auto result = decode_list_edges_response(c.reply);
    const std::string body = c.reply.body ? *c.reply.body : "<error>";
    if (c.text == nullptr) {
      if (body == "not json") {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with("malformed response: decode envelope: ")) << result.error().text();
      } else {
        EXPECT_TRUE(result) << c.reply.status << " " << body << ": " << result.error().text();
      }
      continue;
    }
    ASSERT_FALSE(result) << c.reply.status << " " << body;
    EXPECT_EQ(result.error().text(), c.text) << c.reply.status << " " << body;
  }
}

TEST(DecodeResponse, ReaderErrorTextCarriesPosition) {
  auto result = decode_list_edges_response(reply(200, "{\"code\":0,\n\"data\":{\"edges\":[{\"id\":1}]}}"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Malformed);
  EXPECT_TRUE(result.error().text().starts_with("malformed response: decode envelope: missing field `name` at line 2 column "))
      << result.error().text();
}

TEST(DecodeResponse, LibraryInternalsStayOutOfTheTexts) {
  const std::pair<HttpReply, const char*> cases[] = {
      {reply(200, R"({"code":0,"data":{"total":1e400,"edges":[]}})"),
       "malformed response: decode envelope: number out of range at line 1 column 31"},
      {HttpReply{200, ApiError::reply_too_large(200, "8 MiB")}, "the service's reply is larger than 8 MiB"},
      {HttpReply{500, ApiError::reply_too_large(500, "8 MiB")}, "the service's reply is larger than 8 MiB"},
  };
  for (const auto& [r, text] : cases) {
    auto listed = decode_list_edges_response(r);
    ASSERT_FALSE(listed) << text;
    EXPECT_EQ(listed.error().text(), text);
    auto created = decode_create_edge_response(r);
    ASSERT_FALSE(created) << text;
    EXPECT_EQ(created.error().text().find("json.exception"), std::string::npos) << created.error().text();
  }
}

TEST(ErrorBodyText, MessageAndDetails) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"message":"m","details":"d"})", "m: d"},
      {R"({"message":"m"})", "m"},
      {R"({"details":"d"})", "d"},
      {R"({"message":"","details":""})", std::nullopt},
      {R"({"message":null,"details":["x"]})", std::nullopt},
      {R"("message")", std::nullopt},
      {"", std::nullopt},
      {"<html>", std::nullopt},
      {R"({"message":"m"} x)", std::nullopt},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(error_body_text(body), expected) << body;
}

TEST(ApiErrorText, FixedTexts) {
  EXPECT_EQ(ApiError::http("x").text(), "http error: x");
  EXPECT_EQ(ApiError::invalid_base_url("y").text(), "invalid base url: y");
  EXPECT_EQ(ApiError::unauthorized().text(), "unauthorized \xE2\x80\x94 PAT is invalid or expired");
  EXPECT_EQ(ApiError::forbidden("f").text(), "forbidden: f");
  EXPECT_EQ(ApiError::server_error(502, "b").text(), "server error 502: b");
  EXPECT_EQ(ApiError::malformed("m").text(), "malformed response: m");
  EXPECT_EQ(format_message_details("a", "b"), "a: b");
}

TEST(CreateApiClient, TokenBytesAndBaseUrl) {
  for (std::string token : {std::string("tok\x01"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                            std::string("a\x7f")}) {
    auto client = create_api_client("https://x.example", token);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "invalid base url: invalid PAT for header: failed to parse header value");
  }
  for (std::string token : {std::string("with\ttab"), std::string(""), std::string("\xC3\xA9\xFF")}) {
    EXPECT_TRUE(create_api_client("https://x.example", token)) << token;
  }
  const std::pair<const char*, const char*> urls[] = {
      {"https://x.example///", "https://x.example"},
      {"https://x.example", "https://x.example"},
      {"https://x.example/prefix/", "https://x.example/prefix"},
      {"not a url", "not a url"},
  };
  for (const auto& [given, stored] : urls) {
    auto client = create_api_client(given, "t");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->base_url(), stored);
    EXPECT_EQ(list_edges_request(*client).url, std::string(stored) + "/api/v1/edges?page=1&page_size=100");
  }
}

}  // namespace
}  // namespace corvane::api
