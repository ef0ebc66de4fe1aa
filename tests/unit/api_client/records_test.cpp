#include "api_client/records.hpp"

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

Edge edge(std::uint64_t id, std::string name, std::int32_t online) {
  Edge e;
  e.id = id;
  e.name = std::move(name);
  e.online = online;
  return e;
}

TEST(ListEdgesEnvelope, AcceptedReplies) {
  struct Case {
    const char* body;
    std::vector<Edge> edges;
  };
  Edge full = edge(3, "n", 1);
  full.description = "d";
  full.status = -2;
  full.created_at = "c";
  full.updated_at = "u";
  full.application_count = 4;
  const Case cases[] = {
      {R"({"code":0,"data":{"edges":[{"id":"42","name":"Corvane Desktop","online":1}]}})",
       {edge(42, "Corvane Desktop", 1)}},
      {R"({"code":200,"data":{}})", {}},
      {R"({"code":200,"data":[]})", {}},
      {R"({"code":0,"data":{"edges":[{"id":"+7","name":"a"},{"id":"007","name":"b"}]}})", {edge(7, "a", 0), edge(7, "b", 0)}},
      {R"({"code":0,"data":{"edges":[{"id":18446744073709551615,"name":"a"}]}})", {edge(UINT64_MAX, "a", 0)}},
      {R"({"code":0,"data":{"edges":[{"id":1,"name":"a","extra":{"x":[null]},"extra":true}]}})", {edge(1, "a", 0)}},
      {R"({"code":0,"data":{"total":9,"edges":[[3,"n","d",-2,1,"c","u",4]]}})", {full}},
      {R"([0,"","",{"edges":[]}])", {}},
      {R"({"code":0,"data":[5,[{"id":2,"name":"x","online":0}]]})", {edge(2, "x", 0)}},
  };
  for (const auto& c : cases) {
    auto result = decode_list_edges_envelope(c.body);
    ASSERT_TRUE(result) << c.body << ": " << result.error().text();
    ASSERT_TRUE(result->data) << c.body;
    EXPECT_EQ(result->data->edges, c.edges) << c.body;
  }
}

TEST(ListEdgesEnvelope, EnvelopeFieldsAndMissingData) {
  auto failure = decode_list_edges_envelope(R"({"code":1001,"message":"m","details":"d","data":null})");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, 1001);
  EXPECT_EQ(failure->message, "m");
  EXPECT_EQ(failure->details, "d");
  EXPECT_FALSE(failure->data);
  auto absent = decode_list_edges_envelope(R"({"code":200})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->data);
}

TEST(ListEdgesEnvelope, RejectedReplies) {
  struct Case {
    const char* body;
    const char* message;  // nullptr: any text
  };
  const Case cases[] = {
      {R"({"code":0,"data":{"edges":[{"id":-1,"name":"a"}]}})", "data did not match any variant of untagged enum Either"},
      {R"({"code":0,"data":{"edges":[{"id":1.5,"name":"a"}]}})", "data did not match any variant of untagged enum Either"},
      {R"({"code":0,"data":{"edges":[{"id":true,"name":"a"}]}})", "data did not match any variant of untagged enum Either"},
      {R"({"code":0,"data":{"edges":[{"id":null,"name":"a"}]}})", "data did not match any variant of untagged enum Either"},
      {R"({"code":0,"data":{"edges":[{"id":18446744073709551616,"name":"a"}]}})",
       "data did not match any variant of untagged enum Either"},
      {R"({"code":0,"data":{"edges":[{"id":"","name":"a"}]}})", "cannot parse integer from empty string"},
      {R"({"code":0,"data":{"edges":[{"id":"+","name":"a"}]}})", "invalid digit found in string"},
      {R"({"code":0,"data":{"edges":[{"id":"-1","name":"a"}]}})", "invalid digit found in string"},
      {R"({"code":0,"data":{"edges":[{"id":" 1","name":"a"}]}})", "invalid digit found in string"},
      {R"({"code":0,"data":{"edges":[{"id":"18446744073709551616","name":"a"}]}})",
       "number too large to fit in target type"},
      {R"({"code":0,"data":{"edges":[{"name":"a"}]}})", "missing field `id`"},
      {R"({"code":0,"data":{"edges":[{"id":1}]}})", "missing field `name`"},
      {R"({"code":0,"data":{"edges":[{"id":1,"name":"a","name":"b"}]}})", "duplicate field `name`"},
      {R"({"code":0,"data":{"edges":[{"id":1,"name":"a","description":null}]}})", "invalid type: null, expected a string"},
      {R"({"code":0,"data":{"edges":[{"id":1,"name":"a","online":"1"}]}})", "invalid type: string \"1\", expected i32"},
      {R"({"code":0,"data":{"edges":[{"id":1,"name":"a"},{"id":2}]}})", "missing field `name`"},
      {R"({"code":0,"data":{"edges":[[1]]}})", "invalid length 1, expected struct Edge with 8 elements"},
      {R"({"code":0,"data":{"edges":[5]}})", "invalid type: integer `5`, expected struct Edge"},
      {R"({"code":0,"data":{"edges":{}}})", "invalid type: map, expected a sequence"},
      {R"({"code":0,"data":{"edges":null}})", "invalid type: null, expected a sequence"},
      {R"({"code":0,"data":"x"})", "invalid type: string \"x\", expected struct ListEdgesData"},
      {R"({"code":0,"message":null,"data":{}})", "invalid type: null, expected a string"},
      {R"({"code":1001,"message":null})", "invalid type: null, expected a string"},
      {R"({"code":null,"data":{}})", "invalid type: null, expected i32"},
      {R"({"data":{}})", "missing field `code`"},
      {R"({"code":0,"code":0,"data":{}})", "duplicate field `code`"},
      {R"(["0","","",{}])", "invalid type: string \"0\", expected i32"},
      {R"([0])", "invalid length 3, expected struct Envelope with 4 elements"},
      {R"([0,"",""])", "invalid length 3, expected struct Envelope with 4 elements"},
      {R"([0,"","",null,1])", nullptr},
      {R"("ok")", "invalid type: string \"ok\", expected struct Envelope"},
      {R"({"code":0,"data":{}} trailing)", "trailing characters"},
      {"<html>", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto result = decode_list_edges_envelope(c.body);
    ASSERT_FALSE(result) << c.body;
    if (c.message) {
      EXPECT_EQ(result.error().message, c.message) << c.body;
    }
  }
}

TEST(CreateEdgeEnvelope, ReadsAllThreeKeysOrFails) {
  auto ok = decode_create_edge_envelope(R"({"code":0,"data":{"access_key":"ak","secret_key":"sk","command":"c"}})");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ok->data);
  EXPECT_EQ(*ok->data, (CreateEdgeData{"ak", "sk", "c"}));
  auto array = decode_create_edge_envelope(R"({"code":0,"data":["ak","sk","c"]})");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array->data, (CreateEdgeData{"ak", "sk", "c"}));

  const std::pair<const char*, const char*> rejected[] = {
      {R"({"code":0,"data":{"access_key":"ak","secret_key":"sk"}})", "missing field `command`"},
      {R"({"code":0,"data":{"secret_key":"sk"}})", "missing field `access_key`"},
      {R"({"code":0,"data":["ak"]})", "invalid length 1, expected struct CreateEdgeData with 3 elements"},
      {R"({"code":0,"data":5})", "invalid type: integer `5`, expected struct CreateEdgeData"},
  };
  for (const auto& [body, message] : rejected) {
    auto result = decode_create_edge_envelope(body);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().message, message) << body;
  }
}

TEST(CreateEdgeBody, CompactJsonInFieldOrder) {
  EXPECT_EQ(create_edge_body({std::string(CLIENT_DISPLAY_NAME), std::string(EDGE_DESCRIPTION)}),
            R"({"name":"Corvane Desktop","description":"menubar GUI"})");
  EXPECT_EQ(create_edge_body({"a\"\n", "\xE4\xB8\xAD"}), "{\"name\":\"a\\\"\\n\",\"description\":\"\xE4\xB8\xAD\"}");
}

}  // namespace
}  // namespace corvane::api
