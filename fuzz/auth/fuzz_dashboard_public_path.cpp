// Front pages come from the network; the search must stay within the page and give
// only paths that begin and end with a slash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/dashboard_discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto path = corvane::auth::find_dashboard_public_path(page);
  if (path) {
    if (path->empty() || path->front() != '/' || path->back() != '/') std::abort();
    if (page.find(*path) == std::string_view::npos) std::abort();
    if (page.find("umi.js") == std::string_view::npos) std::abort();
  }
  return 0;
}
