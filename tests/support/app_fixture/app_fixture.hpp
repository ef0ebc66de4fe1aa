#pragma once

// A shell with a registered AppState over an in-memory credential store and a
// private home, as the setup hook would leave it, for the tests of the commands and
// handlers.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "memory_credential_store/memory_credential_store.hpp"
#include "auth/token_store.hpp"
#include "fake_shell/fake_shell.hpp"
#include "test_support/eventually.hpp"
#include "test_support/temp_env.hpp"

namespace corvane::app::test {

using corvane::testing::eventually;
using corvane::testing::ScopedEnv;
using corvane::testing::TempHome;

// Nothing listens there, so a poller started by a test never leaves the machine.
inline constexpr const char* DEFAULT_URL = "http://127.0.0.1:9";

// Short intervals so the supervisor and poller react within a test's patience.
inline AppServices fast_services(os::CredentialStore& store) {
  AppServices services;
  services.credentials = &store;
  services.cli_probes = CliProbePaths{};
  services.supervisor_timing.initial_backoff = std::chrono::milliseconds(20);
  services.supervisor_timing.max_backoff = std::chrono::milliseconds(80);
  services.poller_timing.poll_interval = std::chrono::milliseconds(50);
  services.sign_in_timing.timeout = std::chrono::seconds(10);
  services.autohide_timing.arm_delay = std::chrono::milliseconds(50);
  services.quit_agent_wait = std::chrono::seconds(3);
  return services;
}

class AppFixture : public ::testing::Test {
 public:
  void SetUp() override {
    m_shell = testing::FakeShell::create();
    m_shell->set_command_handler([](shell::App& app, shell::Invocation& call) { return handle_invoke(app, call); });
    m_state = std::make_shared<AppState>(m_home.data_dir() / "corvane-edge.yaml", m_home.log_dir() / "corvane-edge.log",
                                         ServerSettings{DEFAULT_URL, "127.0.0.1:30012"}, fast_services(m_store));
    *lock_edge_binary(*m_state) = m_home.root() / "no-such-agent";
    std::filesystem::create_directories(m_home.data_dir());
    std::filesystem::create_directories(m_home.log_dir());
  }

  void register_state() { m_shell->manage<AppState>(m_state); }

  void store_token(const std::string& url, const std::string& token = "tok") {
    ASSERT_TRUE(auth::save_pat(m_store, url, token));
  }
  bool has_token(const std::string& url) { return static_cast<bool>(auth::load_pat(m_store, url)); }
  void write_config() {
    std::ofstream(m_state->config_path) << "manager_addr: x\n";
  }

  // The page's call answered, or a failure of the test.
  shell::InvokeResult call(const std::string& command, shell::Json args = shell::Json::object()) {
    auto reply = m_shell->invoke(command, std::move(args)).wait(std::chrono::seconds(15));
    EXPECT_TRUE(reply.has_value()) << command << " was not answered";
    if (!reply) return shell::InvokeResult(boost::system::in_place_error, std::string("no answer"));
    return *reply;
  }

  std::string state_json() const { return m_home.read_file(m_home.state_file()); }

  // The tests of the fixture wait through it, so they need no declaration of their own.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return testing::eventually(condition, timeout);
  }

  TempHome m_home;
  auth::MemoryCredentialStore m_store;
  std::shared_ptr<testing::FakeShell> m_shell;
  std::shared_ptr<AppState> m_state;
};

}  // namespace corvane::app::test
