#pragma once

// A small block-style YAML writer for the edge agent's configuration: mappings
// keep their keys in insertion order, and every string is written in the style
// that makes any YAML reader read back exactly that string.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace corvane::yaml {

struct Node;
using Mapping = std::vector<std::pair<std::string, Node>>;
using Sequence = std::vector<Node>;

struct Node {
  std::variant<std::string, bool, std::int64_t, Sequence, Mapping> value;
};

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

// The document as text: two spaces per level, sequence entries at their key's
// indentation, every line ending in a line feed, no document markers. Fails only
// for a string that is not valid UTF-8.
Result<std::string, EmitError> emit(const Mapping& root);

}  // namespace corvane::yaml
