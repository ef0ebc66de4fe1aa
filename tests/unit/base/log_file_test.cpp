#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/log_file.hpp"
#include "test_support/temp_env.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Runs `fn` and returns what it wrote to standard error.
template <class F>
std::string stderr_of(F&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

class LogFileTest : public ::testing::Test {
 protected:
  static fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

  testing::TempDir m_temp{"corvane-log"};
  const fs::path m_root = m_temp.path();
};

TEST_F(LogFileTest, AFullLogIsMovedAsideAndOnlyOnePreviousFileIsKept) {
  const fs::path log = m_root / "app.log";
  const std::string line(40, 'a');
  // 40 + 1 bytes a line, moved aside at 100: lines 1-3 fill it, 4 starts a fresh one.
  for (int i = 1; i <= 3; ++i) append_log_line(log, line + "\n", 100);
  EXPECT_EQ(testing::read_file(log).size(), 123u);
  EXPECT_FALSE(fs::exists(previous_log_path(log)));
  append_log_line(log, "fourth\n", 100);
  EXPECT_EQ(testing::read_file(log), "fourth\n");
  EXPECT_EQ(testing::read_file(previous_log_path(log)).size(), 123u);

  // The next rotation drops the oldest part: no third file appears.
  append_log_line(log, std::string(100, 'b') + "\n", 100);
  append_log_line(log, "sixth\n", 100);
  EXPECT_EQ(testing::read_file(log), "sixth\n");
  EXPECT_EQ(testing::read_file(previous_log_path(log)), "fourth\n" + std::string(100, 'b') + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 2);
}

TEST_F(LogFileTest, RotationLeavesASmallOrMissingLogAlone) {
  const fs::path log = m_root / "app.log";
  rotate_log(log, 0);  // missing: nothing to move
  EXPECT_FALSE(fs::exists(previous_log_path(log)));
  std::ofstream(log) << "12345";
  rotate_log(log, 6);
  EXPECT_EQ(testing::read_file(log), "12345");
  rotate_log(log, 5);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(testing::read_file(previous_log_path(log)), "12345");
}

TEST_F(LogFileTest, LogsAndTheirFoldersArePrivate) {
  // New folders and files; then a folder an older version made open to all.
  const fs::path log = m_root / "made" / "logs" / "app.log";
  append_log_line(log, "line\n");
  EXPECT_EQ(testing::read_file(log), "line\n");
  EXPECT_EQ(mode(log), fs::perms(0600));
  EXPECT_EQ(mode(log.parent_path()), fs::perms(0700));
  EXPECT_EQ(mode(m_root / "made"), fs::perms(0700));

  fs::permissions(m_root, fs::perms(0755));
  const fs::path open_folder = m_root / "open";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms(0755));
  append_log_line(open_folder / "app.log", "line\n");
  EXPECT_EQ(mode(open_folder), fs::perms(0700));
  EXPECT_EQ(mode(open_folder / "app.log"), fs::perms(0600));
  EXPECT_EQ(mode(m_root), fs::perms(0755)) << "a parent that exists is left as it is";
}

TEST_F(LogFileTest, OnlyARegularFileIsWrittenAndNothingWaits) {
  // What stands at the log's name; `check` tells whether anything went through it.
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> plant;
    std::function<void()> check;
  };
  const fs::path victim = m_root / "victim";
  int reader = -1;
  const Case cases[] = {
      {"a link to another file",
       [&](const fs::path& log) {
         std::ofstream(victim) << "kept\n";
         fs::create_symlink(victim, log);
       },
       [&] { EXPECT_EQ(testing::read_file(victim), "kept\n"); }},
      {"a pipe with a reader",
       [&](const fs::path& log) {
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
         reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       },
       [&] {
         char byte = 0;
         EXPECT_LT(::read(reader, &byte, 1), 1) << "a line went into the pipe";
         ::close(reader);
       }},
      {"a folder", [](const fs::path& log) { fs::create_directories(log); }, [] {}},
      // Opening this one for writing waited for a reader forever.
      {"a pipe without a reader", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, [] {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path log = m_root / ("log" + std::to_string(++n)) / "app.log";
    fs::create_directories(log.parent_path());
    c.plant(log);
    const std::string first = stderr_of([&] { append_log_line(log, "line\n"); });
    EXPECT_EQ(first, "[log] " + log.string() + " is not a regular file; its lines are dropped\n");
    const std::string second = stderr_of([&] { append_log_line(log, "line\n", 0); });
    EXPECT_EQ(second, "") << "one note per log and run";
    c.check();
    EXPECT_FALSE(fs::exists(previous_log_path(log))) << "nothing but a regular file is moved aside";
  }
}

TEST_F(LogFileTest, ALinkedLogFolderIsNeitherNarrowedNorWrittenThrough) {
  const fs::path elsewhere = m_root / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_symlink(elsewhere, m_root / "logs");
  append_log_line(m_root / "logs" / "app.log", "line\n");
  EXPECT_EQ(mode(elsewhere), fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace corvane
