/*
 * Compiles a glob text into a flat list of tokens once, then matches whole strings against that
 * list. compile walks the pattern left to right and turns each plain character, escape, "?", run
 * of stars or bracket class into one token, refusing a dangling escape, a reversed range or an
 * unclosed class with a GlobError. matches walks text and tokens together: it handles stars itself
 * and asks token_matches about every other token. A pattern matches only when it accounts for the
 * entire text, not for a prefix of it.
 */
#include "access/glob_pattern.hpp"

#include <fmt/format.h>

namespace corvane::access {

std::string GlobError::text() const { return fmt::format("invalid glob pattern \"{}\": {}", pattern, reason); }

Result<GlobPattern, GlobError> GlobPattern::compile(std::string_view pattern) {
  GlobPattern out;
  out.m_source = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    Token token{};
    switch (c) {
      case '*':
        // Consecutive stars match what one star matches.
        if (!out.m_tokens.empty() && out.m_tokens.back().kind == Token::Kind::AnyRun) continue;
        token.kind = Token::Kind::AnyRun;
        break;
      case '?':
        token.kind = Token::Kind::AnyOne;
        break;
      case '\\':
        // A trailing backslash has nothing to escape, so the whole pattern is refused rather than
        // read as a literal backslash.
        if (i + 1 == pattern.size()) return GlobError{out.m_source, "dangling escape"};
        token.kind = Token::Kind::Literal;
        token.literal = pattern[++i];
        break;
      case '[': {
        token.kind = Token::Kind::Set;
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '!') {
          token.negated = true;
          ++j;
        }
        // A "]" right after the opening bracket is a member, not the end.
        bool first = true;
        while (j < pattern.size() && (pattern[j] != ']' || first)) {
          char lo = pattern[j];
          char hi = lo;
          // A "-" makes a range only when a character other than "]" follows it: "[a-z]" becomes
          // the single range a..z, while in "[a-]" the "-" is a plain member.
          if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            hi = pattern[j + 2];
            // Range ends compare as unsigned bytes, so bytes above 0x7F sort after ASCII; "[z-a]"
            // is refused.
            if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
              return GlobError{out.m_source, "character range out of order"};
            }
            j += 2;
          }
          token.ranges.emplace_back(lo, hi);
          first = false;
          ++j;
        }
        if (j >= pattern.size()) return GlobError{out.m_source, "unclosed character class"};
        // i is left on the closing bracket, and the loop's ++i steps past it.
        i = j;
        break;
      }
      default:
        token.kind = Token::Kind::Literal;
        token.literal = c;
        break;
    }
    out.m_tokens.push_back(std::move(token));
  }
  return out;
}

bool GlobPattern::token_matches(const Token& token, char c) const {
  switch (token.kind) {
    case Token::Kind::Literal:
      return token.literal == c;
    case Token::Kind::AnyOne:
      return true;
    // The byte must fall in at least one range, and negation flips the outcome: "[!a-c]" matches
    // "d" but not "b".
    case Token::Kind::Set: {
      bool in = false;
      const auto u = static_cast<unsigned char>(c);
      for (const auto& [lo, hi] : token.ranges) {
        if (u >= static_cast<unsigned char>(lo) && u <= static_cast<unsigned char>(hi)) in = true;
      }
      return in != token.negated;
    }
    // matches handles stars before it ever calls this, so false here is only a fallback.
    case Token::Kind::AnyRun:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  // Greedy matching with one backtrack point: the last star seen. Linear in
  // practice and never exponential, whatever the pattern.
  std::size_t t = 0;
  std::size_t p = 0;
  // star_p is the token index of the last star and star_t the text position that star currently
  // absorbs up to; npos means no star has been seen yet, so a mismatch fails outright.
  std::size_t star_p = std::string::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::AnyRun) {
      star_p = p++;
      star_t = t;
    } else if (p < m_tokens.size() && token_matches(m_tokens[p], text[t])) {
      ++p;
      ++t;
    } else if (star_p != std::string::npos) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::AnyRun) ++p;
  return p == m_tokens.size();
}

}  // namespace corvane::access
