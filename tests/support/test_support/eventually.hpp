#pragma once

#include <chrono>
#include <functional>

namespace corvane::testing {

// Whether `condition` holds within `timeout`, asking again every few milliseconds.
// The bound is generous: on a loaded machine (or under the sanitizers) child
// processes, the X server and the web process can each take seconds.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace corvane::testing
