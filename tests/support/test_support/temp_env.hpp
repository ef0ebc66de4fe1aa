#pragma once

// Test helpers: a private data and log folder for each test (through the XDG
// variables the folder look-ups read), and scoped environment variables.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace corvane::testing {

namespace detail {

// Windows has no setenv; an empty value given to _putenv_s removes the variable.
inline void set_env(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#if defined(_WIN32)
  ::_putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace detail

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : m_saved) {
      if (old) {
        detail::set_env(name, *old);
      } else {
        detail::unset_env(name);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    detail::set_env(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    detail::unset_env(name);
  }

 private:
  void remember(const std::string& name) {
    if (m_saved.count(name)) return;
    const char* old = std::getenv(name.c_str());
    m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

// The whole content of a file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh, empty folder of its own under the system's temporary folder, removed with
// everything in it at the end. The name carries random digits so that test processes
// running side by side (CTest -j, the sanitizer builds) never share one.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvane-test") {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A fresh home for the client: XDG_CONFIG_HOME and XDG_STATE_HOME inside a temporary
// folder, and none of the client's own variables set.
class TempHome {
 public:
  TempHome() : m_dir("corvane-app-test") {
    env.set("XDG_CONFIG_HOME", (root() / "config").string());
    env.set("XDG_STATE_HOME", (root() / "state").string());
    for (const char* name : {"CORVANE_BASE_URL", "CORVANE_MANAGER_ADDR", "CORVANE_INSECURE_TLS", "LC_ALL",
                             "LC_MESSAGES", "LANG"}) {
      env.unset(name);
    }
  }

  const std::filesystem::path& root() const { return m_dir.path(); }
  std::filesystem::path data_dir() const { return root() / "config" / "Corvane"; }
  std::filesystem::path log_dir() const { return root() / "state" / "Corvane" / "logs"; }
  std::filesystem::path state_file() const { return data_dir() / "state.json"; }

  void write_state(const std::string& json) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(state_file()) << json;
  }
  std::string read_file(const std::filesystem::path& p) const { return testing::read_file(p); }
  std::string debug_log() const { return read_file(log_dir() / "corvane-desktop-debug.log"); }

 private:
  // Declared first so the folder exists before, and is removed after, the variables.
  TempDir m_dir;

 public:
  ScopedEnv env;
};

}  // namespace corvane::testing
