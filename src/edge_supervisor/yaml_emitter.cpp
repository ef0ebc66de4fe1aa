#include "edge_supervisor/yaml_emitter.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <regex>

#include "core/utf8.hpp"

namespace corvane::yaml {
namespace {

// Code point at `i` of valid UTF-8 text, with its length; nullopt for invalid input.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t len = corvane::decode_utf8(s.substr(i), cp);
  if (len == 0) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, len};
}

using corvane::is_valid_utf8;

// Characters that only the double-quoted style can carry: the non-printable ones,
// and the ones that some readers take as line breaks or a byte-order mark.
bool needs_escape(char32_t c) {
  if (c == '\n') return false;
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x80 && c <= 0x9F) return true;
  return c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Plain text that YAML 1.1 or 1.2 readers resolve to something other than a string.
bool resolves_to_non_string(std::string_view text) {
  static const std::regex special(
      // null and booleans, in any letter case
      "~|null|y|n|yes|no|on|off|true|false"
      // integers: binary, octal, decimal, hex, sexagesimal, with YAML 1.1 underscores
      "|[-+]?0b[01_]+|[-+]?0o?[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-f_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
      // floats in both versions, infinity and not-a-number
      "|[-+]?([0-9][0-9_]*)?\\.[0-9._]*([e][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*(\\.[0-9_]*)?[e][-+]?[0-9]+"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.inf|\\.nan"
      // timestamps and the merge and value keys of YAML 1.1
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([t ].*)?|<<|=",
      std::regex::icase | std::regex::optimize);
  return std::regex_match(text.begin(), text.end(), special);
}

bool is_indicator(char c) {
  static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  return indicators.find(c) != std::string_view::npos;
}

bool plain_can_carry(std::string_view text) {
  if (text.empty() || is_indicator(text.front())) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;  // tabs and line breaks included
  }
  // Non-ASCII characters are printable here unless they need an escape.
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d || needs_escape(d->first) || d->first == 0x85 || d->first == 0xA0) return false;
    i += d->second;
  }
  return true;
}

void write_double_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = *decode_at(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0x85: out += "\\N"; break;
      case 0xA0: out += "\\_"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (needs_escape(c)) {
          out += c <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                           : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
}

void write_single_quoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// A literal block after "key:", its lines indented one level deeper than the key.
// The indentation is given explicitly so that a first line starting with blanks
// reads back unchanged; the chomping indicator keeps the final line feeds as they are.
void write_literal(std::string& out, std::string_view text, std::size_t key_indent) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  const bool only_line_feeds = trailing == text.size();
  out += trailing == 0 ? "|2-" : (trailing == 1 && !only_line_feeds) ? "|2" : "|2+";
  out += '\n';
  if (only_line_feeds) {
    out.append(trailing, '\n');
    return;
  }
  std::string_view body = text.substr(0, text.size() - trailing);
  const std::string indent(key_indent + 2, ' ');
  std::size_t start = 0;
  for (;;) {
    std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) out += indent;
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The last body line already ended with its line feed; the remaining kept ones are empty lines.
  for (std::size_t k = 1; k < trailing; ++k) out += '\n';
}

void write_inline_scalar(std::string& out, std::string_view text) {
  switch (choose_style(text)) {
    case ScalarStyle::Plain: out += text; break;
    case ScalarStyle::SingleQuoted: write_single_quoted(out, text); break;
    case ScalarStyle::DoubleQuoted:
    case ScalarStyle::Literal: write_double_quoted(out, text); break;
  }
}

class Emitter {
 public:
  Result<void, EmitError> mapping(const Mapping& map, std::size_t indent) {
    for (const auto& [key, node] : map) {
      if (!is_valid_utf8(key)) return EmitError{"key is not valid UTF-8"};
      m_out.append(indent, ' ');
      write_inline_scalar(m_out, key);
      m_out += ':';
      auto done = value(node, indent, Context::MappingValue);
      if (!done) return done;
    }
    return {};
  }

 private:
  enum class Context { MappingValue, SequenceEntry };

  Result<void, EmitError> value(const Node& node, std::size_t indent, Context context) {
    switch (node.kind) {
      case Node::Kind::Text:
        if (!is_valid_utf8(node.text)) return EmitError{"string is not valid UTF-8"};
        m_out += ' ';
        if (context == Context::MappingValue && choose_style(node.text) == ScalarStyle::Literal) {
          write_literal(m_out, node.text, indent);
          return {};
        }
        write_inline_scalar(m_out, node.text);
        break;
      case Node::Kind::Flag:
        m_out += node.flag ? " true" : " false";
        break;
      case Node::Kind::Integer:
        m_out += fmt::format(" {}", node.integer);
        break;
      case Node::Kind::Sequence:
        if (node.items.empty()) {
          m_out += " []\n";
          return {};
        }
        m_out += '\n';
        // Entries stand at their key's indentation.
        for (const auto& entry : node.items) {
          if (entry.kind == Node::Kind::Sequence || entry.kind == Node::Kind::Mapping) {
            return EmitError{"nested collections in a sequence are not supported"};
          }
          m_out.append(indent, ' ');
          m_out += '-';
          auto done = value(entry, indent, Context::SequenceEntry);
          if (!done) return done;
        }
        return {};
      case Node::Kind::Mapping:
        if (node.entries.empty()) {
          m_out += " {}\n";
          return {};
        }
        m_out += '\n';
        return mapping(node.entries, indent + 2);
    }
    m_out += '\n';
    return {};
  }

 public:
  std::string m_out;
};

}  // namespace

ScalarStyle choose_style(std::string_view text) {
  bool has_line_feed = false;
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d) return ScalarStyle::DoubleQuoted;
    if (needs_escape(d->first) || d->first == 0x85) return ScalarStyle::DoubleQuoted;
    has_line_feed = has_line_feed || d->first == '\n';
    i += d->second;
  }
  if (has_line_feed) return ScalarStyle::Literal;
  if (plain_can_carry(text) && !resolves_to_non_string(text)) return ScalarStyle::Plain;
  return ScalarStyle::SingleQuoted;
}

Result<std::string, EmitError> emit(const Mapping& root) {
  Emitter emitter;
  auto done = emitter.mapping(root, 0);
  if (!done) return done.error();
  return Result<std::string, EmitError>(boost::system::in_place_value, std::move(emitter.m_out));
}

}  // namespace corvane::yaml
