#include "core/diagnostics.hpp"

#include <cstdlib>
#include <string>

#include "os/os.hpp"

namespace corvane::app {

void fatal(std::string_view message) {
  std::string line = "[corvane-desktop] fatal: ";
  line += message;
  line += '\n';
  corvane::write_stderr(line);
  std::abort();
}

}  // namespace corvane::app
