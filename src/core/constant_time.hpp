#pragma once

#include <string_view>

namespace corvane {

// Whether `a` and `b` hold the same bytes, in a time that depends only on their
// lengths: a secret compared with it gives away nothing of where a guess went wrong.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace corvane
