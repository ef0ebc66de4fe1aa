/*
 * Strips every trailing slash from the view, so "/" alone becomes empty.
 */
#include "url/base_address.hpp"

namespace corvane::url {

std::string_view without_trailing_slashes(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return address;
}

}  // namespace corvane::url
