#pragma once

// The edge agent's YAML configuration file: where the manager endpoint is, the
// edge's credential, how to use TLS, and where the agent keeps its own log.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/config_error.hpp"
#include "core/result.hpp"

namespace corvane::edge {

// The manager's port, appended to the service's host.
inline constexpr std::uint16_t DEFAULT_MANAGER_PORT = 30012;

struct EdgeConfig {
  std::string manager_addr;  // host, ":" and port
  std::string access_key;
  std::string secret_key;
  std::filesystem::path log_file;  // the agent's own log
  bool tls_enable = true;
  bool insecure_skip_verify = false;
};

// The document text for `config`: sixteen lines for ordinary values.
Result<std::string, ConfigError> render_edge_config(const EdgeConfig& config);

// Writes the configuration file, creating its folder when missing. The file is
// replaced as a whole (temporary file, then rename) and readable by its owner only,
// since it holds the edge's secret key.
Result<void, ConfigError> write_edge_config(const std::filesystem::path& path, const EdgeConfig& config);

// Removes the configuration file and every temporary copy of it, since each holds
// the edge's secret key; for sign-out and server change. A missing file is no
// failure. Best effort: a removal that fails is noted in the debug log and the rest
// go on.
void remove_edge_config(const std::filesystem::path& path);

// Removes only the temporary copies a writer killed mid-write left beside the file;
// at start-up, before anything writes the file. Best effort, as above.
void remove_edge_config_copies(const std::filesystem::path& path);

// The manager address for a service base URL: its host (as the URL parser
// serialises it) and DEFAULT_MANAGER_PORT; the default service host when the
// text does not parse or has no host. Never fails.
std::string derive_manager_addr(std::string_view base_url);

// "io: {}", "yaml: {}" or "home directory not found".
std::string config_error_text(const ConfigError& error);

}  // namespace corvane::edge
