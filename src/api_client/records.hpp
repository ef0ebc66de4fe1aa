#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/client_name.hpp"
#include "core/result.hpp"
#include "json/document.hpp"
#include "json/read_error.hpp"

namespace corvane::api {

// The name under which this computer's edge is created and followed.
using corvane::CLIENT_DISPLAY_NAME;
inline constexpr std::string_view EDGE_DESCRIPTION = "menubar GUI";
inline constexpr int EDGE_LIST_PAGE_SIZE = 100;

// Every reply of the service wraps its payload in an envelope.
template <class T>
struct Envelope {
  std::int32_t code = 0;  // 200 or 0: success
  std::string message;
  std::string details;
  std::optional<T> data;

  bool operator==(const Envelope&) const = default;
};

struct Edge {
  std::uint64_t id = 0;
  std::string name;
  std::string description;
  std::int32_t status = 0;
  std::int32_t online = 0;  // 1: the service sees the edge connected
  std::string created_at;
  std::string updated_at;
  std::int32_t application_count = 0;

  bool operator==(const Edge&) const = default;
};

struct ListEdgesData {
  std::int32_t total = 0;
  std::vector<Edge> edges;

  bool operator==(const ListEdgesData&) const = default;
};

// The edge agent's credentials: never logged or shown.
struct CreateEdgeData {
  std::string access_key;
  std::string secret_key;
  std::string command;

  bool operator==(const CreateEdgeData&) const = default;
};

struct CreateEdgeRequest {
  std::string name;
  std::string description;
};

using json::Document;
using json::Node;
using json::ReadError;

// Readers of single values inside a parsed reply; each follows the strict rules of
// json/record_reader.hpp with the record's own expectation texts.
Result<std::uint64_t, ReadError> read_edge_id(const Document& doc, const Node& value);
Result<Edge, ReadError> read_edge(const Document& doc, const Node& value);
Result<std::vector<Edge>, ReadError> read_edge_sequence(const Document& doc, const Node& value);
Result<ListEdgesData, ReadError> read_list_edges_data(const Document& doc, const Node& value);
Result<CreateEdgeData, ReadError> read_create_edge_data(const Document& doc, const Node& value);
Result<Envelope<ListEdgesData>, ReadError> read_list_edges_envelope(const Document& doc, const Node& value);
Result<Envelope<CreateEdgeData>, ReadError> read_create_edge_envelope(const Document& doc, const Node& value);

// A whole reply body as one envelope (nothing but whitespace may follow it).
Result<Envelope<ListEdgesData>, ReadError> decode_list_edges_envelope(std::string_view body);
Result<Envelope<CreateEdgeData>, ReadError> decode_create_edge_envelope(std::string_view body);

// The compact JSON body of create_edge: {"name":"...","description":"..."}.
std::string create_edge_body(const CreateEdgeRequest& request);

}  // namespace corvane::api
