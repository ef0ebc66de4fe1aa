#pragma once

#include <string>

#include <boost/system/result.hpp>

namespace corvane {

// Every fallible operation returns its value or an error value; nothing throws
// across a module border.
template <class T, class E>
using Result = boost::system::result<T, E>;

// Success, or the display text of what failed, passed on unchanged to whoever shows
// it (the page, standard error, the setup hook's caller).
using TextResult = Result<void, std::string>;

}  // namespace corvane
