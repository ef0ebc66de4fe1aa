#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "desktop/linux/system_services.hpp"
#include "test_support/temp_env.hpp"

namespace corvane::desktop {
namespace {

TEST(ResourceDir, BesideTheProgramOrItsInstalledLibFolder) {
  const testing::TempDir temp("corvane-resource-dir");
  const auto& root = temp.path();
  for (const auto* folder : {"build", "usr/bin", "usr/lib/corvane", "opt/bin", "opt/share/corvane", "srv/bin",
                             "srv/lib"}) {
    std::filesystem::create_directories(root / folder);
  }
  // A file where the folder would be is no resource folder.
  std::filesystem::create_directories(root / "home" / "bin");
  std::filesystem::create_directories(root / "home" / "lib");
  { std::ofstream(root / "home" / "lib" / "corvane") << "not a folder"; }
  std::filesystem::create_directories(root / "tree" / "lib" / "corvane");

  const struct {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {root / "build" / "corvane", root / "build"},
      {root / "usr" / "bin" / "corvane", root / "usr" / "lib" / "corvane"},
      // A bin folder without lib/corvane beside it is just the program's folder; the
      // shared-data folder is not where the resources go.
      {root / "opt" / "bin" / "corvane", root / "opt" / "bin"},
      {root / "srv" / "bin" / "corvane", root / "srv" / "bin"},
      {root / "home" / "bin" / "corvane", root / "home" / "bin"},
      // Only a folder named bin counts, not a tree that merely has lib/corvane.
      {root / "tree" / "corvane", root / "tree"},
      {"corvane", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_resource_dir(c.executable), c.expected) << c.executable;
  }
}

}  // namespace
}  // namespace corvane::desktop
