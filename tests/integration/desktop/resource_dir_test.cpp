#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/linux/system_services.hpp"

namespace corvane::desktop {
namespace {

TEST(ResourceDir, BesideTheProgramOrItsInstalledShareFolder) {
  const auto root = std::filesystem::temp_directory_path() / "corvane-resource-dir-test";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "build");
  std::filesystem::create_directories(root / "usr" / "bin");
  std::filesystem::create_directories(root / "usr" / "share" / "corvane");
  std::filesystem::create_directories(root / "opt" / "bin");

  EXPECT_EQ(find_resource_dir(root / "build" / "corvane"), root / "build");
  EXPECT_EQ(find_resource_dir(root / "usr" / "bin" / "corvane"), root / "usr" / "share" / "corvane");
  // A bin folder without the shared folder beside it is just the program's folder.
  EXPECT_EQ(find_resource_dir(root / "opt" / "bin" / "corvane"), root / "opt" / "bin");
  EXPECT_EQ(find_resource_dir("corvane"), std::nullopt);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace corvane::desktop
