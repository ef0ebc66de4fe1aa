#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/linux/system_services.hpp"
#include "test_support/temp_env.hpp"

namespace corvane::desktop {
namespace {

TEST(ResourceDir, BesideTheProgramOrItsInstalledShareFolder) {
  const testing::TempDir temp("corvane-resource-dir");
  const auto& root = temp.path();
  std::filesystem::create_directories(root / "build");
  std::filesystem::create_directories(root / "usr" / "bin");
  std::filesystem::create_directories(root / "usr" / "share" / "corvane");
  std::filesystem::create_directories(root / "opt" / "bin");

  EXPECT_EQ(find_resource_dir(root / "build" / "corvane"), root / "build");
  EXPECT_EQ(find_resource_dir(root / "usr" / "bin" / "corvane"), root / "usr" / "share" / "corvane");
  // A bin folder without the shared folder beside it is just the program's folder.
  EXPECT_EQ(find_resource_dir(root / "opt" / "bin" / "corvane"), root / "opt" / "bin");
  EXPECT_EQ(find_resource_dir("corvane"), std::nullopt);
}

}  // namespace
}  // namespace corvane::desktop
