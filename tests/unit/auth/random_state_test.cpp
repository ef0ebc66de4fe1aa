#include <gtest/gtest.h>

#include <array>
#include <set>

#include "auth/sign_in_session.hpp"

namespace corvane::auth {
namespace {

TEST(RandomStateString, DrawsEveryCharacterOfTheAlphabetAndNothingElse) {
  std::array<int, 36> seen{};
  std::set<std::string> values;
  for (int round = 0; round < 200; ++round) {
    const std::string state = random_state_string(STATE_LENGTH);
    ASSERT_EQ(state.size(), STATE_LENGTH);
    for (char ch : state) {
      const auto index = STATE_ALPHABET.find(ch);
      ASSERT_NE(index, std::string_view::npos) << state;
      ++seen[index];
    }
    values.insert(state);
  }
  // 6400 draws: each of the 36 characters is expected about 178 times; a character
  // that never shows means part of the alphabet is unreachable.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_GT(seen[i], 60) << STATE_ALPHABET[i];
  EXPECT_EQ(values.size(), 200u);
  EXPECT_EQ(random_state_string(0), "");
}

}  // namespace
}  // namespace corvane::auth
