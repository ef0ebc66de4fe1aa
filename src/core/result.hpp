#pragma once

#include <boost/system/result.hpp>

namespace corvane {

// Every fallible operation returns its value or an error value; nothing throws
// across a module border.
template <class T, class E>
using Result = boost::system::result<T, E>;

}  // namespace corvane
