#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/read_error.hpp"

namespace corvane::json {

struct Member;

// One JSON value as it stood in the text: objects keep every member in document
// order, repeated keys included, so record readers can refuse duplicates; every
// value remembers where it ended for error positions.
struct Node {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  std::size_t offset = 0;  // byte offset just past the value's first token
  std::size_t end = 0;     // arrays and objects: byte offset just past the closing bracket
  bool boolean = false;
  std::int64_t integer = 0;    // Kind::Integer: a negative integer
  std::uint64_t unsigned_value = 0;  // Kind::Unsigned: a non-negative integer
  double real = 0;             // Kind::Float
  std::string text;            // Kind::String: the unescaped text; Kind::Float: the literal
  std::vector<Node> elements;  // Kind::Array
  std::vector<Member> members; // Kind::Object
};

struct Member {
  std::string key;
  std::size_t key_offset = 0;
  Node value;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t MAX_DEPTH = 128;

// A parsed text: the root value and the input, for turning offsets into positions.
class Document {
 public:
  // Parses one JSON value. Syntax errors, a leading byte-order mark and nesting
  // beyond MAX_DEPTH fail; text after the value is left for check_end().
  static Result<Document, ReadError> parse(std::string_view input);

  const Node& root() const { return m_root; }
  std::string_view input() const { return m_input; }

  // Fails with "trailing characters" when anything but JSON whitespace follows the root.
  Result<void, ReadError> check_end() const;

  ReadError error_at(std::size_t offset, std::string message) const;

 private:
  Document(std::string_view input, Node root, std::size_t end)
      : m_input(input), m_root(std::move(root)), m_end(end) {}

  std::string_view m_input;
  Node m_root;
  std::size_t m_end;
};

// The serde-style description of a value in type errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Node& node);

}  // namespace corvane::json
