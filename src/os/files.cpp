/*
 * Gives FileRefusal its own std::error_category, so refusals travel as std::error_code beside
 * system errors. make_error_code is found through the enum's namespace, and is_error_code_enum
 * lets a FileRefusal convert to an error_code implicitly.
 */
#include "os/files.hpp"

#include <string>

namespace corvane::os {

namespace {

class FileRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "corvane.file"; }
  std::string message(int value) const override {
    switch (static_cast<FileRefusal>(value)) {
      case FileRefusal::NotRegular:
        return "not a regular file";
      case FileRefusal::TooLarge:
        return "the file is larger than its bound";
      case FileRefusal::OpenToOthers:
        return "another user can change the program or a folder above it";
    }
    // For values outside the enumerators.
    return "refused file";
  }
};

const std::error_category& file_refusal_category() {
  // Error codes compare categories by identity, so every code must share this one instance.
  static const FileRefusalCategory category;
  return category;
}

}  // namespace

std::error_code make_error_code(FileRefusal refusal) {
  return {static_cast<int>(refusal), file_refusal_category()};
}

// Compares both value and category, so a system error whose value is 1 does not match.
bool is_not_regular_file(const std::error_code& ec) { return ec == make_error_code(FileRefusal::NotRegular); }

}  // namespace corvane::os
