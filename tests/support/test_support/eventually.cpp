/*
 * Polls a condition every 10 ms until it holds or the deadline passes.
 */
#include "test_support/eventually.hpp"

#include <thread>

namespace corvane::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One final check after the deadline, so a zero timeout still asks once.
  return condition();
}

}  // namespace corvane::testing
