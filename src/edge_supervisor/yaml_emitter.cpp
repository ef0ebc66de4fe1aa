#include "edge_supervisor/yaml_emitter.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "core/utf8.hpp"

namespace corvane::edge::yaml {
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

// A cursor over the text for the hand-written matchers below: each one reads the
// text once from the front and never recurses, whatever its length.
class Scan {
 public:
  explicit Scan(std::string_view text) : m_text(text) {}

  bool at_end() const { return m_pos == m_text.size(); }
  std::size_t pos() const { return m_pos; }
  // The next character in lower case (ASCII letters only), or '\0' at the end.
  char peek(std::size_t ahead = 0) const {
    if (m_pos + ahead >= m_text.size()) return '\0';
    const char c = m_text[m_pos + ahead];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  bool take(char c) {
    if (at_end() || peek() != c) return false;
    ++m_pos;
    return true;
  }
  template <class Pred>
  bool take_if(Pred pred) {
    if (at_end() || !pred(peek())) return false;
    ++m_pos;
    return true;
  }
  template <class Pred>
  std::size_t take_while(Pred pred) {
    const std::size_t from = m_pos;
    while (!at_end() && pred(peek())) ++m_pos;
    return m_pos - from;
  }
  void take_sign() { (void)(take('-') || take('+')); }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_underscore(char c) { return is_digit(c) || c == '_'; }

// One or more groups of ":" and a base-60 digit pair ("5", "05", "59"), as in 190:20:30.
bool take_sexagesimal_groups(Scan& s) {
  std::size_t groups = 0;
  while (s.take(':')) {
    const char first = s.peek();
    const std::size_t digits = s.take_while(is_digit);
    if (digits == 0 || digits > 2 || (digits == 2 && first > '5')) return false;
    ++groups;
  }
  return groups > 0;
}

bool is_keyword(std::string_view text) {
  static constexpr std::array<std::string_view, 11> words{"~",   "null", "y",    "n",     "yes", "no",
                                                          "on", "off",  "true", "false", "<<"};
  if (text.size() > 5) return false;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : words) {
    if (lower == word) return true;
  }
  return lower == "=";
}

// [-+]?0b[01_]+ | [-+]?0o?[0-7_]+ | [-+]?0x[0-9a-f_]+ | [-+]?(0|[1-9][0-9_]*)
bool is_integer(std::string_view text) {
  Scan s(text);
  s.take_sign();
  if (s.take('0')) {
    if (s.at_end()) return true;
    if (s.take('b')) return s.take_while([](char c) { return c == '0' || c == '1' || c == '_'; }) > 0 && s.at_end();
    if (s.take('x')) {
      return s.take_while([](char c) { return is_digit_or_underscore(c) || (c >= 'a' && c <= 'f'); }) > 0 &&
             s.at_end();
    }
    (void)s.take('o');
    return s.take_while([](char c) { return (c >= '0' && c <= '7') || c == '_'; }) > 0 && s.at_end();
  }
  if (!s.take_if([](char c) { return c >= '1' && c <= '9'; })) return false;
  s.take_while(is_digit_or_underscore);
  return s.at_end();
}

// [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+ and [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
bool is_sexagesimal(std::string_view text) {
  Scan s(text);
  s.take_sign();
  const char first = s.peek();
  if (!s.take_if(is_digit)) return false;
  s.take_while(is_digit_or_underscore);
  if (!take_sexagesimal_groups(s)) return false;
  if (s.at_end()) return first != '0';
  if (!s.take('.')) return false;
  s.take_while(is_digit_or_underscore);
  return s.at_end();
}

// [-+]?([0-9][0-9_]*)?\.[0-9._]*([e][-+]?[0-9]+)?
// [-+]?[0-9][0-9_]*(\.[0-9_]*)?[e][-+]?[0-9]+
// [-+]?\.inf | \.nan
bool is_float(std::string_view text) {
  Scan s(text);
  s.take_sign();
  const bool signed_ = s.pos() > 0;
  const auto exponent_to_end = [](Scan& rest) {
    if (!rest.take('e')) return false;
    rest.take_sign();
    return rest.take_while(is_digit) > 0 && rest.at_end();
  };
  const bool integer_part = s.take_if(is_digit);
  if (integer_part) s.take_while(is_digit_or_underscore);
  if (!s.take('.')) return integer_part && exponent_to_end(s);
  if (!integer_part) {
    const std::string_view rest = text.substr(s.pos());
    Scan word(rest);
    if (word.take('i') && word.take('n') && word.take('f') && word.at_end()) return true;
    Scan nan(rest);
    if (!signed_ && nan.take('n') && nan.take('a') && nan.take('n') && nan.at_end()) return true;
  }
  // After the dot: the first form allows more dots, the second does not, and both end
  // in an optional (first) or required (second) exponent, so the first covers the second.
  s.take_while([](char c) { return is_digit_or_underscore(c) || c == '.'; });
  return s.at_end() || exponent_to_end(s);
}

// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([t ].*)?
bool is_timestamp(std::string_view text) {
  Scan s(text);
  for (int i = 0; i < 4; ++i) {
    if (!s.take_if(is_digit)) return false;
  }
  if (!s.take('-')) return false;
  const std::size_t month = s.take_while(is_digit);
  if (month == 0 || month > 2 || !s.take('-')) return false;
  if (!s.take_if(is_digit)) return false;
  // After a "t" or a blank anything but a line break may follow.
  const auto rest_fits = [&](std::size_t at) {
    if (at == text.size()) return true;
    if (text[at] != 't' && text[at] != 'T' && text[at] != ' ') return false;
    return text.find_first_of("\r\n", at) == std::string_view::npos;
  };
  // A second day digit may also be the end of the match before a "t" or blank.
  if (rest_fits(s.pos())) return true;
  return is_digit(s.peek()) && rest_fits(s.pos() + 1);
}

}  // namespace

// Plain text that YAML 1.1 or 1.2 readers resolve to something other than a string:
// null and booleans in any letter case; integers (binary, octal, decimal, hex,
// sexagesimal, with YAML 1.1 underscores); floats of both versions, infinity and
// not-a-number; timestamps; the merge and value keys of YAML 1.1. Written by hand, so
// that a value of any length is judged in one pass.
bool resolves_to_non_string(std::string_view text) {
  return is_keyword(text) || is_integer(text) || is_sexagesimal(text) || is_float(text) || is_timestamp(text);
}

namespace {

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

void write_inline_scalar(std::string& out, std::string_view text, ScalarStyle style) {
  switch (style) {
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
      write_inline_scalar(m_out, key, choose_style(key));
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
        // Judged once: the check reads the whole value, which may be long.
        if (const ScalarStyle style = choose_style(node.text);
            context == Context::MappingValue && style == ScalarStyle::Literal) {
          write_literal(m_out, node.text, indent);
          return {};
        } else {
          write_inline_scalar(m_out, node.text, style);
        }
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

}  // namespace corvane::edge::yaml
