/*
 * Fits outside text to one log line: outside_text decodes UTF-8 character by character, escaping
 * backslashes, control characters and undecodable bytes, while bounded_text only cuts text that is
 * already escaped. Both stop at the byte limit and append a note with the input's whole length.
 */
#include "base/outside_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace corvane {
namespace {

void append_escaped_byte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0x1b: out += "\\e"; return;
    default: out += fmt::format("\\x{:02x}", byte);
  }
}

// Every cut text ends alike, so a reader of the log knows a line was cut and by how much.
void append_cut_note(std::string& out, std::size_t total) { out += fmt::format("…(cut, {} bytes in all)", total); }

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

std::string outside_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t cp = 0;
    std::size_t length = corvane::decode_utf8(text.substr(at), cp);
    std::string piece;
    // A zero length is taken as an undecodable byte: it is escaped alone and decoding resumes at
    // the next byte.
    if (length == 0) {
      append_escaped_byte(piece, static_cast<unsigned char>(text[at]));
      length = 1;
    } else if (cp == U'\\') {
      piece = "\\\\";
    } else if (is_control(cp)) {
      if (cp < 0x80) {
        append_escaped_byte(piece, static_cast<unsigned char>(cp));
      } else {
        piece = fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
      }
    } else {
      piece.assign(text.substr(at, length));
    }
    // A piece that would pass the limit is dropped whole, so no character or escape is split; the
    // note itself may run past the limit.
    if (out.size() + piece.size() > limit) {
      append_cut_note(out, text.size());
      return out;
    }
    out += piece;
    at += length;
  }
  return out;
}

std::string bounded_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Steps back from the limit over continuation bytes (10xxxxxx), so the cut never lands inside a
  // character.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  append_cut_note(out, text.size());
  return out;
}

}  // namespace corvane
