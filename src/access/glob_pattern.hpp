#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::access {

struct GlobError {
  std::string pattern;
  std::string reason;

  // "invalid glob pattern \"{}\": {}"
  std::string text() const;
};

// A compiled glob pattern: "*" matches any run of characters (also "/"), "?" one
// character, "[abc]", "[a-z]" and "[!a]" one character of (or not of) a set, and
// "\" makes the next character literal. Bytes are compared exactly.
class GlobPattern {
 public:
  static Result<GlobPattern, GlobError> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return m_source; }

  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.m_source == b.m_source; }

 private:
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Set };
    Kind kind;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };

  bool token_matches(const Token& token, char c) const;

  std::string m_source;
  std::vector<Token> m_tokens;
};

}  // namespace corvane::access
