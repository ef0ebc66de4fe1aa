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

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : m_saved) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (m_saved.count(name)) return;
    const char* old = std::getenv(name.c_str());
    m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

// A fresh home for the client: XDG_CONFIG_HOME and XDG_STATE_HOME inside a temporary
// folder, and none of the client's own variables set.
class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    m_root = std::filesystem::temp_directory_path() / ("corvane-app-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_root);
    env.set("XDG_CONFIG_HOME", (m_root / "config").string());
    env.set("XDG_STATE_HOME", (m_root / "state").string());
    for (const char* name : {"CORVANE_BASE_URL", "CORVANE_MANAGER_ADDR", "CORVANE_INSECURE_TLS", "LC_ALL",
                             "LC_MESSAGES", "LANG"}) {
      env.unset(name);
    }
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  const std::filesystem::path& root() const { return m_root; }
  std::filesystem::path data_dir() const { return m_root / "config" / "Corvane"; }
  std::filesystem::path log_dir() const { return m_root / "state" / "Corvane" / "logs"; }
  std::filesystem::path state_file() const { return data_dir() / "state.json"; }

  void write_state(const std::string& json) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(state_file()) << json;
  }
  std::string read_file(const std::filesystem::path& p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string debug_log() const { return read_file(log_dir() / "corvane-desktop-debug.log"); }

  ScopedEnv env;

 private:
  std::filesystem::path m_root;
};

}  // namespace corvane::testing
