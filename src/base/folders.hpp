#pragma once

#include <filesystem>
#include <optional>

#include "base/config_error.hpp"
#include "core/result.hpp"

namespace corvane {

// The data folder (state.json, the edge configuration): roaming data joined with "Corvane".
Result<std::filesystem::path, ConfigError> resolve_data_dir();

// The log folder: local data joined with "Corvane" and "logs".
Result<std::filesystem::path, ConfigError> resolve_log_dir();

// The data folder joined with "state.json"; nullopt when the folder cannot be resolved.
std::optional<std::filesystem::path> state_file_path();

}  // namespace corvane
