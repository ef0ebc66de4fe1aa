#include "app/fatal.hpp"

#include <cstdlib>
#include <string>

#include "platform/os.hpp"

namespace corvane::app {

void fatal_internal_error(std::string_view message) {
  std::string line = "[corvane-desktop] fatal: ";
  line += message;
  line += '\n';
  os::write_stderr(line);
  std::abort();
}

}  // namespace corvane::app
