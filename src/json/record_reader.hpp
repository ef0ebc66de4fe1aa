#pragma once

// Strict readers for JSON records. A record is read from an object (keys in any
// order, unknown keys skipped with their values, a known key twice refused) or from
// an array holding the field values in field order. Every failure is a ReadError
// whose message uses the fixed texts below and whose position points into the text:
//   "duplicate field `{}`", "missing field `{}`", "invalid length {}, expected {}",
//   "invalid type: {unexpected}, expected {expectation}".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"
#include "json/document.hpp"
#include "json/read_error.hpp"

namespace corvane::json {

// How a field may be absent.
enum class Presence {
  Required,          // absent key: "missing field"; absent array element: "invalid length"
  Defaulted,         // absent key or trailing array element: the field keeps its default
  OptionalInObject,  // absent key: default; but the array form must hold it
};

template <class T>
struct FieldSpec {
  std::string_view name;
  Presence presence;
  Result<void, ReadError> (*read)(const Document& doc, const Node& value, T& record);
};

template <class T>
struct RecordSpec {
  std::string_view expecting;        // "struct Edge": names the record in type errors
  std::string_view array_expecting;  // "struct Edge with 8 elements": the array form's length error
  std::span<const FieldSpec<T>> fields;
};

// The field `name` whose value `Read` reads (a function of the document and the
// value node giving a Result) and stores in the record's member `Member`.
template <class Record, auto Member, auto Read>
constexpr FieldSpec<Record> field(std::string_view name, Presence presence) {
  return {name, presence, [](const Document& doc, const Node& value, Record& record) -> Result<void, ReadError> {
            auto read = Read(doc, value);
            if (!read) return read.error();
            record.*Member = std::move(*read);
            return {};
          }};
}

ReadError invalid_type(const Document& doc, const Node& value, std::string_view expected);

Result<std::string, ReadError> read_string(const Document& doc, const Node& value);
Result<std::int32_t, ReadError> read_i32(const Document& doc, const Node& value);
Result<std::uint64_t, ReadError> read_u64(const Document& doc, const Node& value);

// Null gives nullopt; any other value goes to `read`.
template <class F>
auto read_nullable(const Document& doc, const Node& value, F&& read)
    -> Result<std::optional<typename decltype(read(doc, value))::value_type>, ReadError> {
  using Value = typename decltype(read(doc, value))::value_type;
  if (value.kind == Node::Kind::Null) return std::optional<Value>{};
  auto inner = read(doc, value);
  if (!inner) return inner.error();
  return std::optional<Value>(std::move(*inner));
}

// A JSON array whose every element `read` accepts; the first failing element fails the whole.
template <class F>
auto read_sequence(const Document& doc, const Node& value, F&& read)
    -> Result<std::vector<typename decltype(read(doc, value))::value_type>, ReadError> {
  using Value = typename decltype(read(doc, value))::value_type;
  if (value.kind != Node::Kind::Array) return invalid_type(doc, value, "a sequence");
  std::vector<Value> out;
  out.reserve(value.elements.size());
  for (const Node& element : value.elements) {
    auto item = read(doc, element);
    if (!item) return item.error();
    out.push_back(std::move(*item));
  }
  return out;
}

// Reads `node` as the record `spec` describes, starting from `record` (its defaults).
template <class T>
Result<T, ReadError> read_record(const Document& doc, const Node& node, const RecordSpec<T>& spec, T record) {
  const auto fields = spec.fields;
  if (node.kind == Node::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const Member& member : node.members) {
      std::size_t index = 0;
      while (index < fields.size() && fields[index].name != member.key) ++index;
      if (index == fields.size()) continue;
      if (seen[index]) return doc.error_at(member.key_offset, fmt::format("duplicate field `{}`", member.key));
      seen[index] = true;
      if (auto read = fields[index].read(doc, member.value, record); !read) return read.error();
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (!seen[index] && fields[index].presence == Presence::Required) {
        return doc.error_at(node.end, fmt::format("missing field `{}`", fields[index].name));
      }
    }
    return record;
  }
  if (node.kind == Node::Kind::Array) {
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (index < node.elements.size()) {
        if (auto read = fields[index].read(doc, node.elements[index], record); !read) return read.error();
      } else if (fields[index].presence != Presence::Defaulted) {
        return doc.error_at(node.end, fmt::format("invalid length {}, expected {}", index, spec.array_expecting));
      }
    }
    if (node.elements.size() > fields.size()) {
      return doc.error_at(node.elements[fields.size()].offset,
                          fmt::format("invalid length {}, expected fewer elements in array", node.elements.size()));
    }
    return record;
  }
  return invalid_type(doc, node, spec.expecting);
}

// Parses `input` as one JSON value, reads its root with `read_root` and refuses
// anything but whitespace after it. Reading comes before the trailing check, so a
// record error is reported even when text follows.
template <class F>
auto read_document(std::string_view input, F&& read_root) -> decltype(read_root(std::declval<const Document&>())) {
  auto doc = Document::parse(input);
  if (!doc) return doc.error();
  auto value = read_root(*doc);
  if (!value) return value;
  if (auto end = doc->check_end(); !end) return end.error();
  return value;
}

}  // namespace corvane::json
