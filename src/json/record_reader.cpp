/*
 * Implements the non-template readers that record field specs plug in. Each one checks a Node's
 * kind and range, then returns the value or a ReadError placed at the node's offset through the
 * Document. A wrong kind goes through invalid_type; a right kind with an out-of-range number gets
 * an "invalid value" message.
 */
#include "json/record_reader.hpp"

#include <limits>

namespace corvane::json {

ReadError invalid_type(const Document& doc, const Node& value, std::string_view expected) {
  return doc.error_at(value.offset, fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

Result<std::string, ReadError> read_string(const Document& doc, const Node& value) {
  if (value.kind != Node::Kind::String) return invalid_type(doc, value, "a string");
  return value.text;
}

Result<std::int32_t, ReadError> read_i32(const Document& doc, const Node& value) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  if (value.kind == Node::Kind::Integer) {
    // Integer nodes hold only negative numbers, so only the lower bound needs checking:
    // -2147483649 fails, -5 passes.
    if (value.integer >= min) return static_cast<std::int32_t>(value.integer);
    return doc.error_at(value.offset, fmt::format("invalid value: integer `{}`, expected i32", value.integer));
  }
  if (value.kind == Node::Kind::Unsigned) {
    // Unsigned nodes are never negative, so only the upper bound matters: 2147483647 passes,
    // 2147483648 fails.
    if (value.unsigned_value <= static_cast<std::uint64_t>(max)) return static_cast<std::int32_t>(value.unsigned_value);
    return doc.error_at(value.offset, fmt::format("invalid value: integer `{}`, expected i32", value.unsigned_value));
  }
  return invalid_type(doc, value, "i32");
}

Result<std::uint64_t, ReadError> read_u64(const Document& doc, const Node& value) {
  if (value.kind == Node::Kind::Unsigned) return value.unsigned_value;
  // A negative integer is still an integer, so it counts as a bad value rather than a wrong type.
  if (value.kind == Node::Kind::Integer) {
    return doc.error_at(value.offset, fmt::format("invalid value: integer `{}`, expected u64", value.integer));
  }
  return invalid_type(doc, value, "u64");
}

}  // namespace corvane::json
