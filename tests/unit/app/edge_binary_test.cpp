/*
 * Tests find_edge_binary, which looks for the edge program at up to three candidates in a fixed
 * order: the resource folder's "resources" subfolder, the resource folder itself, then the
 * development folder's "resources" subfolder. The first candidate that exists is chosen with a
 * one-line report. When none exists, found is false, chosen falls back to the first candidate and
 * the report lists every path tried plus a hint. A candidate whose file or folders another user
 * could change is refused with a debug-log line and the next one is taken; if every candidate is
 * refused, chosen is an empty path.
 */
#include "app/edge_binary.hpp"

#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "test_support/temp_env.hpp"

namespace corvane::app {
namespace {

class EdgeBinarySearchTest : public ::testing::Test {
 protected:
  // Creates any missing parent folders and writes one byte so the path exists. It returns the path
  // so a test can create and name a file in one expression.
  std::filesystem::path touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  testing::TempHome m_home;
  // Members are initialised in declaration order, so m_home must stay declared above these two
  // paths for root() to be usable here.
  std::filesystem::path m_res = m_home.root() / "res";
  std::filesystem::path m_dev = m_home.root() / "dev";
};

// The candidates are created from last to first, so each new file must take over from the one
// found before, which shows that order wins over creation time.
TEST_F(EdgeBinarySearchTest, FirstExistingCandidateInOrder) {
  const auto c1 = m_res / "resources" / EDGE_BINARY_NAME;
  const auto c2 = m_res / EDGE_BINARY_NAME;
  const auto c3 = m_dev / "resources" / EDGE_BINARY_NAME;
  touch(c3);
  EXPECT_EQ(find_edge_binary(m_res, m_dev).chosen, c3);
  touch(c2);
  auto found = find_edge_binary(m_res, m_dev);
  EXPECT_EQ(found.chosen, c2);
  EXPECT_EQ(found.report, std::vector<std::string>{"[corvane-desktop] edge binary: " + c2.string()});
  std::filesystem::create_directories(c1);  // a folder of that name counts as well
  EXPECT_EQ(find_edge_binary(m_res, m_dev).chosen, c1);
}

TEST_F(EdgeBinarySearchTest, NotFoundReportsEveryCandidateAndTakesTheFirst) {
  auto search = find_edge_binary(m_res, m_dev);
  EXPECT_FALSE(search.found);
  EXPECT_EQ(search.chosen, m_res / "resources" / EDGE_BINARY_NAME);
  // Five lines: the header, one line per candidate (three), and the hint.
  ASSERT_EQ(search.report.size(), 5u);
  EXPECT_EQ(search.report[0], "[corvane-desktop] edge binary NOT FOUND. Tried these paths in order:");
  EXPECT_EQ(search.report[1], "  - " + (m_res / "resources" / EDGE_BINARY_NAME).string());
  EXPECT_EQ(search.report[2], "  - " + (m_res / EDGE_BINARY_NAME).string());
  EXPECT_EQ(search.report[3], "  - " + (m_dev / "resources" / EDGE_BINARY_NAME).string());
  EXPECT_TRUE(search.report[4].starts_with("  hint:")) << search.report[4];
  EXPECT_NE(search.report[4].find("corvane_dev_agent"), std::string::npos);
  EXPECT_TRUE(search.report[4].ends_with(EDGE_BINARY_NAME));

  // Without a resource folder only the development candidate is searched.
  auto dev_only = find_edge_binary(std::nullopt, m_dev);
  EXPECT_EQ(dev_only.chosen, m_dev / "resources" / EDGE_BINARY_NAME);
  // Three lines: the header, the single development candidate and the hint.
  EXPECT_EQ(dev_only.report.size(), 3u);
}

// Each case rebuilds the same tree with mode 0755 everywhere and then opens up one part. An empty
// reason expects the first candidate to be kept and nothing logged; otherwise the development
// candidate is taken and the exact refusal is logged.
TEST_F(EdgeBinarySearchTest, ACandidateAnotherUserCouldChangeIsRefusedAndTheNextOneTaken) {
  namespace fs = std::filesystem;
  const fs::path first = m_res / "resources" / EDGE_BINARY_NAME;
  const fs::path next = m_dev / "resources" / EDGE_BINARY_NAME;
  const fs::path open_folder = m_home.root() / "open";
  const auto chown_to_nobody = [](const fs::path& p) { return ::chown(p.c_str(), 65534, 65534) == 0; };
  // `open_up` changes the first candidate's tree and says whether it could; `why` is
  // the refusal's reason, empty when the candidate is still taken.
  struct Case {
    const char* what;
    std::function<bool()> open_up;
    std::string why;
  };
  // The sticky folder case has an empty reason, so a folder every user can write is accepted when
  // its sticky bit is set.
  const Case cases[] = {
      {"nothing", [] { return true; }, ""},
      {"a file its group can write", [&] { fs::permissions(first, fs::perms(0775)); return true; },
       first.string() + " can be written by its group"},
      {"a file every user can write", [&] { fs::permissions(first, fs::perms(0757)); return true; },
       first.string() + " can be written by every user"},
      {"a folder every user can write", [&] { fs::permissions(m_res, fs::perms(0777)); return true; },
       m_res.string() + " can be written by every user"},
      {"a folder its group can write", [&] { fs::permissions(m_res / "resources", fs::perms(0775)); return true; },
       (m_res / "resources").string() + " can be written by its group"},
      {"a sticky folder every user can write", [&] { fs::permissions(m_res, fs::perms(01777)); return true; }, ""},
      {"a folder of another user", [&] { return chown_to_nobody(m_res / "resources"); },
       (m_res / "resources").string() + " belongs to another user (uid 65534)"},
      {"a file of another user", [&] { return chown_to_nobody(first); },
       first.string() + " belongs to another user (uid 65534)"},
      {"a link to a file in a folder every user can write",
       [&] {
         // The link itself sits in the 0755 folder, so the refusal can only come from checking the
         // folder of the link's target.
         fs::remove(first);
         touch(open_folder / "agent");
         fs::permissions(open_folder, fs::perms(0777));
         fs::create_symlink(open_folder / "agent", first);
         return true;
       },
       open_folder.string() + " can be written by every user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing both trees undoes the previous case's permissions, ownership and link before the
    // files are created again.
    fs::remove_all(m_res);
    fs::remove_all(open_folder);
    for (const fs::path& file : {first, next}) {
      touch(file);
      fs::permissions(file, fs::perms(0755));
      fs::permissions(file.parent_path(), fs::perms(0755));
      fs::permissions(file.parent_path().parent_path(), fs::perms(0755));
    }
    // The home root is also set to 0755 so it is not the folder that gets reported.
    fs::permissions(m_home.root(), fs::perms(0755));
    if (!c.open_up()) {
      ADD_FAILURE() << "could not set the case up (the suite runs as root)";
      continue;
    }
    // The log is read before and after the search, and substr keeps only the lines this one search
    // wrote.
    const std::string before = m_home.debug_log();
    const auto search = find_edge_binary(m_res, m_dev);
    const std::string logged = m_home.debug_log().substr(before.size());
    EXPECT_TRUE(search.found);
    if (c.why.empty()) {
      EXPECT_EQ(search.chosen, first);
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_EQ(search.chosen, next);
      EXPECT_NE(logged.find("] edge binary: refused " + first.string() + ": " + c.why + "\n"), std::string::npos)
          << logged;
    }
  }
}

// Unlike the not-found case, where chosen falls back to the first candidate, a refused candidate
// must leave chosen empty.
TEST_F(EdgeBinarySearchTest, WhenEveryCandidateIsRefusedNoneIsTaken) {
  namespace fs = std::filesystem;
  const fs::path only = touch(m_dev / "resources" / EDGE_BINARY_NAME);
  fs::permissions(only, fs::perms(0777));
  const auto search = find_edge_binary(std::nullopt, m_dev);
  EXPECT_FALSE(search.found);
  EXPECT_EQ(search.chosen, fs::path()) << "the refused program must not be started";
  EXPECT_EQ(search.report.front(), "[corvane-desktop] edge binary NOT FOUND. Tried these paths in order:");
}

}  // namespace
}  // namespace corvane::app
