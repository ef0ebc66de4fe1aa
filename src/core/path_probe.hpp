#pragma once

#include <filesystem>

namespace corvane {

// Whether the file system gives information about the path, following links: a file
// or a folder of that name counts; a path that cannot be examined does not.
bool path_exists(const std::filesystem::path& path);

}  // namespace corvane
