/*
 * Derives the data and log folders beneath the platform's roaming and local data locations; a
 * missing base location becomes HomeNotFound, which state_file_path turns into nullopt.
 */
#include "base/folders.hpp"

#include "os/os.hpp"

namespace corvane {

Result<std::filesystem::path, ConfigError> resolve_data_dir() {
  auto base = os::roaming_data_dir();
  if (!base) return ConfigError::home_not_found();
  return *base / "Corvane";
}

Result<std::filesystem::path, ConfigError> resolve_log_dir() {
  auto base = os::local_data_dir();
  if (!base) return ConfigError::home_not_found();
  return *base / "Corvane" / "logs";
}

std::optional<std::filesystem::path> state_file_path() {
  auto dir = resolve_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "state.json";
}

}  // namespace corvane
