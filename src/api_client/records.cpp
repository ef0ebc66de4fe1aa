/*
 * Describes the service's JSON records as field tables and decodes reply bodies with the shared
 * record reader. Each table pairs a member with a key, a reader and a presence rule, and
 * read_record fills a default-constructed record from that table. Envelope tables are templated on
 * the payload type, so one table and read_envelope serve both replies, with the payload read
 * through read_nullable. The file also writes the JSON body of the create request.
 */
#include "api_client/records.hpp"

#include <nlohmann/json.hpp>

#include "json/record_reader.hpp"

namespace corvane::api {

namespace {

using json::field;
using json::FieldSpec;
using json::Presence;
using json::RecordSpec;

Result<std::string, ReadError> read_text(const Document& doc, const Node& value) { return json::read_string(doc, value); }
Result<std::int32_t, ReadError> read_int(const Document& doc, const Node& value) { return json::read_i32(doc, value); }

// Only id and name are Required; the other six fields are marked Defaulted.
constexpr FieldSpec<Edge> kEdgeFields[] = {
    field<Edge, &Edge::id, read_edge_id>("id", Presence::Required),
    field<Edge, &Edge::name, read_text>("name", Presence::Required),
    field<Edge, &Edge::description, read_text>("description", Presence::Defaulted),
    field<Edge, &Edge::status, read_int>("status", Presence::Defaulted),
    field<Edge, &Edge::online, read_int>("online", Presence::Defaulted),
    field<Edge, &Edge::created_at, read_text>("created_at", Presence::Defaulted),
    field<Edge, &Edge::updated_at, read_text>("updated_at", Presence::Defaulted),
    field<Edge, &Edge::application_count, read_int>("application_count", Presence::Defaulted),
};
// The second text names 8 elements, the count of kEdgeFields; it is a fixed string and does not
// follow edits to the table.
constexpr RecordSpec<Edge> kEdge{"struct Edge", "struct Edge with 8 elements", kEdgeFields};

constexpr FieldSpec<ListEdgesData> kListFields[] = {
    field<ListEdgesData, &ListEdgesData::total, read_int>("total", Presence::Defaulted),
    field<ListEdgesData, &ListEdgesData::edges, read_edge_sequence>("edges", Presence::Defaulted),
};
constexpr RecordSpec<ListEdgesData> kList{"struct ListEdgesData", "struct ListEdgesData with 2 elements", kListFields};

constexpr FieldSpec<CreateEdgeData> kCreateFields[] = {
    field<CreateEdgeData, &CreateEdgeData::access_key, read_text>("access_key", Presence::Required),
    field<CreateEdgeData, &CreateEdgeData::secret_key, read_text>("secret_key", Presence::Required),
    field<CreateEdgeData, &CreateEdgeData::command, read_text>("command", Presence::Required),
};
constexpr RecordSpec<CreateEdgeData> kCreate{"struct CreateEdgeData", "struct CreateEdgeData with 3 elements",
                                             kCreateFields};

// read_nullable produces the optional that Envelope::data holds; an empty one is later reported by
// require_envelope_data as "missing data field".
template <class T, auto ReadPayload>
Result<std::optional<T>, ReadError> read_payload(const Document& doc, const Node& value) {
  return json::read_nullable(doc, value, ReadPayload);
}

// `data` may be absent from the object form (no payload), but the array form must hold it.
template <class T, auto ReadPayload>
constexpr FieldSpec<Envelope<T>> kEnvelopeFields[] = {
    field<Envelope<T>, &Envelope<T>::code, read_int>("code", Presence::Required),
    field<Envelope<T>, &Envelope<T>::message, read_text>("message", Presence::Defaulted),
    field<Envelope<T>, &Envelope<T>::details, read_text>("details", Presence::Defaulted),
    field<Envelope<T>, &Envelope<T>::data, read_payload<T, ReadPayload>>("data", Presence::OptionalInObject),
};

template <class T, auto ReadPayload>
Result<Envelope<T>, ReadError> read_envelope(const Document& doc, const Node& value) {
  // The spec is static, so it is built once for each payload type.
  static constexpr RecordSpec<Envelope<T>> spec{"struct Envelope", "struct Envelope with 4 elements",
                                                kEnvelopeFields<T, ReadPayload>};
  return json::read_record(doc, value, spec, Envelope<T>{});
}

// Rust-style unsigned parsing: optional "+", then decimal digits only, checked
// digit by digit so the first problem decides the text.
Result<std::uint64_t, std::string_view> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::string_view("cannot parse integer from empty string");
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" has no digits and is reported as an invalid digit, not as empty.
    if (text.empty()) return std::string_view("invalid digit found in string");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    // A "-" or any other non-digit fails here, so "-1" gives "invalid digit", not an overflow.
    if (c < '0' || c > '9') return std::string_view("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is checked before multiplying: value*10+digit fits only when value ≤
    // (UINT64_MAX−digit)/10. "18446744073709551615" passes, while "18446744073709551616" fails on
    // its last digit.
    if (value > (UINT64_MAX - digit) / 10) return std::string_view("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// An id may arrive as a JSON unsigned number or as a decimal string such as "42" or "+42"; any
// other node kind is refused.
Result<std::uint64_t, ReadError> read_edge_id(const Document& doc, const Node& value) {
  if (value.kind == Node::Kind::Unsigned) return value.unsigned_value;
  if (value.kind == Node::Kind::String) {
    auto parsed = parse_decimal_u64(value.text);
    // The parse error is placed at the string's offset in the document.
    if (!parsed) return doc.error_at(value.offset, std::string(parsed.error()));
    return *parsed;
  }
  return doc.error_at(value.offset, "data did not match any variant of untagged enum Either");
}

Result<Edge, ReadError> read_edge(const Document& doc, const Node& value) {
  return json::read_record(doc, value, kEdge, Edge{});
}

Result<std::vector<Edge>, ReadError> read_edge_sequence(const Document& doc, const Node& value) {
  return json::read_sequence(doc, value, read_edge);
}

Result<ListEdgesData, ReadError> read_list_edges_data(const Document& doc, const Node& value) {
  return json::read_record(doc, value, kList, ListEdgesData{});
}

Result<CreateEdgeData, ReadError> read_create_edge_data(const Document& doc, const Node& value) {
  return json::read_record(doc, value, kCreate, CreateEdgeData{});
}

Result<Envelope<ListEdgesData>, ReadError> read_list_edges_envelope(const Document& doc, const Node& value) {
  return read_envelope<ListEdgesData, read_list_edges_data>(doc, value);
}

Result<Envelope<CreateEdgeData>, ReadError> read_create_edge_envelope(const Document& doc, const Node& value) {
  return read_envelope<CreateEdgeData, read_create_edge_data>(doc, value);
}

Result<Envelope<ListEdgesData>, ReadError> decode_list_edges_envelope(std::string_view body) {
  return json::read_document(body, [](const Document& doc) { return read_list_edges_envelope(doc, doc.root()); });
}

Result<Envelope<CreateEdgeData>, ReadError> decode_create_edge_envelope(std::string_view body) {
  return json::read_document(body, [](const Document& doc) { return read_create_edge_envelope(doc, doc.root()); });
}

// Only name and description are sent, in a fixed order. With the replace handler, dump writes
// invalid UTF-8 as replacement characters instead of throwing, and non-ASCII text is kept
// unescaped.
std::string create_edge_body(const CreateEdgeRequest& request) {
  const auto quoted = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "{\"name\":" + quoted(request.name) + ",\"description\":" + quoted(request.description) + "}";
}

}  // namespace corvane::api
