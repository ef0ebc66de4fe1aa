// The backend tests need a display and a session bus of their own; ctest runs the
// program under scripts/with-private-desktop, which provides both.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "the desktop tests run on a private desktop: scripts/with-private-desktop %s\n", argv[0]);
    return 1;
  }

  // Everything the harness writes goes to a folder of this run.
  char scratch[] = "/tmp/corvane-desktop-test-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  const std::filesystem::path home(scratch);
  setenv("HOME", scratch, 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  // The desktop's default handler for web and mail links: a script that writes down
  // each address it is given, one a line.
  const auto opened = home / "opened.txt";
  const auto script = home / "fake-browser.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "#!/bin/sh\necho \"$1\" >> '%s'\n", opened.c_str());
    std::fclose(f);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const char* source = std::getenv("CORVANE_TEST_SOURCE_DIR");
  if (source == nullptr) {
    std::fprintf(stderr, "CORVANE_TEST_SOURCE_DIR is not set (run the suite through ctest)\n");
    return 1;
  }
  const std::string registration =
      "'" + (std::filesystem::path(source) / "tests/support/register-browser").string() + "' '" + script.string() + "'";
  if (std::system(registration.c_str()) != 0) return 1;
  setenv("CORVANE_TEST_OPENED_FILE", opened.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();

  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
