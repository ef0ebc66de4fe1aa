#include "core/constant_time.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ConstantTimeEqual, ComparesEveryByteAndTheLength) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"0123456789abcdef", "0123456789abcdef", true},
      {"0123456789abcdef", "0123456789abcdee", false},  // the last byte only
      {"0123456789abcdef", "1123456789abcdef", false},  // the first byte only
      {"0123456789abcdef", "0123456789abcde", false},   // a prefix
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past a NUL
      {"\xff", "\x7f", false},                          // the high bit
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace corvane
