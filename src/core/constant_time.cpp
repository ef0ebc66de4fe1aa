#include "core/constant_time.hpp"

#include <cstddef>

namespace corvane {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every store to a volatile object must happen, so no compiler may turn the loop
  // into a comparison that stops at the first difference; this holds on every
  // compiler and target, unlike an empty asm statement.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

}  // namespace corvane
