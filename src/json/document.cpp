/*
 * Parses JSON into a tree of Nodes that records each value's byte offset, through nlohmann's SAX
 * interface. CountingIterator feeds the lexer and writes each advance into a cursor it shares with
 * TreeBuilder, which stamps nodes with that offset, keeps a stack of open objects and arrays, and
 * keeps only the first error. Document::parse turns that offset into a line and column. Trailing
 * text is not rejected by parse; check_end is the separate call that rejects it.
 */
#include "json/document.hpp"

#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/debug_quote.hpp"

namespace corvane::json {

std::string ReadError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

namespace {

// Hands nlohmann's lexer one byte at a time and publishes how far it has read, so
// the SAX handler knows where each event happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Both iterators of one parse share `cursor`, and each increment writes the new position there,
  // so the cursor shows how far the lexer has read.
  CountingIterator(const char* at, const char** cursor) : m_at(at), m_cursor(cursor) {}

  reference operator*() const { return *m_at; }
  CountingIterator& operator++() {
    ++m_at;
    *m_cursor = m_at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

 private:
  const char* m_at;
  const char** m_cursor;
};

class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(const char* begin, const char** cursor) : m_begin(begin), m_cursor(cursor) {}

  bool null() { return add(make(Node::Kind::Null)); }
  bool boolean(bool value) {
    Node node = make(Node::Kind::Boolean);
    node.boolean = value;
    return add(std::move(node));
  }
  // Sending non-negative values to number_unsigned gives each non-negative integer a single kind.
  bool number_integer(json::number_integer_t value) {
    // The lexer gives negative integers here; "-0" arrives as 0 and is kept unsigned.
    if (value >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(value));
    Node node = make(Node::Kind::Integer);
    node.integer = value;
    return add(std::move(node));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Node node = make(Node::Kind::Unsigned);
    node.unsigned_value = value;
    return add(std::move(node));
  }
  // The literal is kept so that describe_unexpected can show the number as the lexer read it, not
  // as the rounded double.
  bool number_float(json::number_float_t value, const json::string_t& literal) {
    Node node = make(Node::Kind::Float);
    node.real = value;
    node.text = literal;
    return add(std::move(node));
  }
  bool string(json::string_t& value) {
    Node node = make(Node::Kind::String);
    node.text = std::move(value);
    return add(std::move(node));
  }
  bool binary(json::binary_t&) { return fail(here(), "binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  // The key waits on the open object's frame until add attaches it, together with its value.
  bool key(json::string_t& name) {
    m_stack.back().key = std::move(name);
    m_stack.back().key_offset = here();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // A number too large for a double: nlohmann's text names its exception class.
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&ex) != nullptr) return fail(position, "number out of range");
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1,
    // column 2: syntax error ..."; its position is replaced by ours.
    std::string_view what = ex.what();
    if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    return fail(position, std::string(what));
  }

  std::optional<Node>& root() { return m_root; }
  std::optional<std::pair<std::size_t, std::string>>& error() { return m_error; }

 private:
  struct Frame {
    Node node;
    std::string key;
    std::size_t key_offset = 0;
  };

  Node make(Node::Kind kind) const {
    Node node;
    node.kind = kind;
    node.offset = here();
    return node;
  }

  // Nodes made during an event get how far the lexer had read when that event fired.
  std::size_t here() const { return static_cast<std::size_t>(*m_cursor - m_begin); }

  bool fail(std::size_t offset, std::string message) {
    // Only the first failure is stored; any later one cannot replace it.
    if (!m_error) m_error.emplace(offset, std::move(message));
    return false;
  }

  // With no container open, the node becomes the root; otherwise it is appended to the top frame,
  // as a member carrying the pending key when that frame is an object.
  bool add(Node node) {
    if (m_stack.empty()) {
      m_root = std::move(node);
      return true;
    }
    Frame& top = m_stack.back();
    if (top.node.kind == Node::Kind::Object) {
      top.node.members.push_back(Member{std::move(top.key), top.key_offset, std::move(node)});
    } else {
      top.node.elements.push_back(std::move(node));
    }
    return true;
  }

  bool open(Node::Kind kind) {
    // The limit is checked before pushing, so at most MAX_DEPTH containers are open at once.
    if (m_stack.size() >= MAX_DEPTH) return fail(here(), "recursion limit exceeded");
    m_stack.push_back(Frame{make(kind), {}, 0});
    return true;
  }

  // The finished container gets its end offset and goes to add, which attaches it to its parent or
  // makes it the root.
  bool close() {
    Node node = std::move(m_stack.back().node);
    m_stack.pop_back();
    node.end = here();
    return add(std::move(node));
  }

  const char* m_begin;
  const char** m_cursor;
  std::vector<Frame> m_stack;
  std::optional<Node> m_root;
  std::optional<std::pair<std::size_t, std::string>> m_error;
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

ReadError Document::error_at(std::size_t offset, std::string message) const {
  ReadError error(std::move(message), 1, 0);
  // Clamping keeps the end-of-input offset of the EOF message in range.
  offset = std::min(offset, m_input.size());
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (m_input[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  error.column = offset - line_start;
  return error;
}

Result<Document, ReadError> Document::parse(std::string_view input) {
  // nlohmann's lexer skips a byte-order mark silently; JSON texts here must not carry one.
  if (input.starts_with("\xEF\xBB\xBF")) {
    return Document(input, Node{}, 0).error_at(1, "expected value");
  }
  const char* cursor = input.data();
  TreeBuilder builder(input.data(), &cursor);
  CountingIterator first(input.data(), &cursor);
  CountingIterator last(input.data() + input.size(), &cursor);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/false);
  // When no handler recorded an error, the failure is reported at the end of the input.
  if (!ok || !builder.root()) {
    auto& failure = builder.error();
    if (!failure) failure.emplace(input.size(), "EOF while parsing a value");
    return Document(input, Node{}, 0).error_at(failure->first, std::move(failure->second));
  }
  Node root = std::move(*builder.root());
  std::size_t end = static_cast<std::size_t>(cursor - input.data());
  // A top-level number is re-scanned from the start. For example, " 12 x" skips one blank and then
  // takes "12", so end is 3 and check_end then finds the "x".
  if (root.kind == Node::Kind::Integer || root.kind == Node::Kind::Unsigned || root.kind == Node::Kind::Float) {
    // The lexer reads one byte past a number to find its end; find the end ourselves.
    end = 0;
    while (end < input.size() && is_json_whitespace(input[end])) ++end;
    while (end < input.size() && is_number_char(input[end])) ++end;
  }
  return Document(input, std::move(root), end);
}

Result<void, ReadError> Document::check_end() const {
  for (std::size_t i = m_end; i < m_input.size(); ++i) {
    if (!is_json_whitespace(m_input[i])) return error_at(i + 1, "trailing characters");
  }
  return {};
}

// Names the value's kind and, for scalars, its value, for messages about unexpected input; strings
// go through debug_quote so that control characters and invalid bytes stay visible.
std::string describe_unexpected(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer: return fmt::format("integer `{}`", node.integer);
    case Node::Kind::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
    case Node::Kind::Float: return fmt::format("floating point `{}`", node.text);
    case Node::Kind::String: return "string " + debug_quote(node.text);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace corvane::json
