#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_platform.hpp"

namespace corvane::app {

// The edge agent built for this platform and architecture.
inline constexpr std::string_view EDGE_BINARY_NAME = platform::EDGE_BINARY_NAME;

inline constexpr std::string_view EDGE_CONFIG_FILE_NAME = "corvane-edge.yaml";
inline constexpr std::string_view EDGE_LOG_FILE_NAME = "corvane-edge.log";
// The build target that puts a development agent where the last candidate looks.
inline constexpr std::string_view DEV_AGENT_TARGET = "corvane_dev_agent";

struct EdgeBinarySearch {
  std::filesystem::path chosen;
  bool found = false;
  // The standard-error report, one line each, without line feeds.
  std::vector<std::string> report;
};

// Looks for the agent in the resource folder's "resources", then the resource folder
// itself (both only when the shell knows that folder), then the development
// checkout's "resources". A candidate that another user could change (the file or a
// folder above it; os::writable_by_others) is refused with a debug-log line naming
// why, and the search goes on. Without a hit the first candidate that is missing is
// taken anyway (an empty path when every one was refused), so the supervisor reports
// the missing program when it tries to start it. The supervisor checks the path
// again before every start, so a program put at that candidate later runs only when
// no other user could have put it there.
EdgeBinarySearch find_edge_binary(const std::optional<std::filesystem::path>& resource_dir,
                                  const std::filesystem::path& dev_app_dir);

}  // namespace corvane::app
