#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/shell_error.hpp"

namespace corvane::desktop {

// Opens `url` with the desktop's default handler for its scheme; the error is the
// handler look-up's or launch's own text.
Result<void, shell::ShellError> open_with_default_handler(std::string_view url);

// The folder the shipped resources are in: for a program installed as
// <prefix>/bin/corvane, <prefix>/lib/corvane when that exists; otherwise the
// executable's own folder (a build tree).
std::optional<std::filesystem::path> find_resource_dir(const std::filesystem::path& executable);

// This process's command line as the kernel keeps it (bytes, not reinterpreted).
std::vector<std::string> process_arguments();

}  // namespace corvane::desktop
