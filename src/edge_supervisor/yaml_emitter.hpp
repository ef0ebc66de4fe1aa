#pragma once

// A small block-style YAML writer for the edge agent's configuration: mappings
// keep their keys in insertion order, and every string is written in the style
// that makes any YAML reader read back exactly that string.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvane::edge::yaml {

// One node of the document: a string, a boolean, an integer, a sequence or a
// mapping whose entries keep their order.
struct Node {
  enum class Kind { Text, Flag, Integer, Sequence, Mapping };

  Node(std::string value) : kind(Kind::Text), text(std::move(value)) {}
  Node(const char* value) : kind(Kind::Text), text(value) {}
  Node(bool value) : kind(Kind::Flag), flag(value) {}
  Node(std::int64_t value) : kind(Kind::Integer), integer(value) {}
  Node(std::vector<Node> value) : kind(Kind::Sequence), items(std::move(value)) {}
  Node(std::vector<std::pair<std::string, Node>> value) : kind(Kind::Mapping), entries(std::move(value)) {}

  Kind kind;
  std::string text;
  bool flag = false;
  std::int64_t integer = 0;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> entries;
};

using Mapping = std::vector<std::pair<std::string, Node>>;
using Sequence = std::vector<Node>;

struct EmitError {
  std::string message;
  const std::string& text() const { return message; }
};

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal };

// The style a string value of a mapping is written in: plain when a reader takes
// it back as the same string, single-quoted when it would read as a number, null
// or boolean or plain style cannot carry it, a literal block for text with line
// feeds, double-quoted (with escapes) for characters no other style can hold.
ScalarStyle choose_style(std::string_view text);

// Whether a YAML 1.1 or 1.2 reader resolves `text`, written plain, to a null, a
// boolean, a number, a timestamp or a merge or value key instead of a string.
bool resolves_to_non_string(std::string_view text);

// The document as text: two spaces per level, sequence entries at their key's
// indentation, every line ending in a line feed, no document markers. Fails only
// for a string that is not valid UTF-8.
Result<std::string, EmitError> emit(const Mapping& root);

}  // namespace corvane::edge::yaml
