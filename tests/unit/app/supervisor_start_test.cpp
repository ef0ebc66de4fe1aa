#include "app/supervisor_start.hpp"

#include <atomic>
#include <future>
#include <thread>

#include "app_fixture/app_fixture.hpp"
#include "memory_credential_store/gated_credential_store.hpp"
#include "base/persisted_state.hpp"
#include "test_support/run_task.hpp"

namespace corvane::app {
namespace {

using test::DEFAULT_URL;

class SupervisorStartTest : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    register_state();
  }
  void TearDown() override { (void)take_and_stop_supervisor(*m_state); }

  void start(std::optional<std::string> token = std::nullopt) {
    testing::run_task(
        start_supervisor(m_shell, *m_state, *lock_edge_binary(*m_state), m_state->config_path, std::move(token)));
  }

  // Events emitted so far, as "name payload" texts.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : m_shell->emitted()) out.push_back(e.event + " " + e.payload.dump());
    return out;
  }
};

TEST_F(SupervisorStartTest, StoppedIntentPublishesPausedToThePage) {
  m_home.write_state(R"({"intended":"stopped","edge_id":null,"base_url":"x","locale":null})");
  start();
  ASSERT_TRUE(m_state->supervisor.lock()->has_value());
  ASSERT_TRUE(m_shell->wait_for_emitted(1, std::chrono::seconds(10)));
  EXPECT_EQ(events().front(), R"(tray_state_changed {"kind":"Paused"})");
  EXPECT_TRUE(eventually([&] { return m_home.debug_log().find("bridge: app.emit Paused -> ok=true") != std::string::npos; }));
}

TEST_F(SupervisorStartTest, AnyOtherIntendedTextStartsTheAgent) {
  for (const char* intended : {"Stopped", "running", ""}) {
    // A shell of its own per case, so a stopped supervisor's late statuses stay apart.
    auto shell = testing::FakeShell::create();
    m_home.write_state(std::string(R"({"intended":")") + intended + R"(","edge_id":null,"base_url":"x","locale":null})");
    testing::run_task(start_supervisor(shell, *m_state, *lock_edge_binary(*m_state), m_state->config_path, std::nullopt));
    ASSERT_TRUE(shell->wait_for_emitted(1, std::chrono::seconds(10))) << intended;
    EXPECT_EQ(shell->emitted().front().payload.dump(), R"({"kind":"Connecting"})") << intended;
    (void)take_and_stop_supervisor(*m_state);
  }
}

TEST_F(SupervisorStartTest, NothingHappensWhileAHandleIsRegistered) {
  // A registered supervisor whose loop never runs, so nothing else changes its status.
  auto idle = edge::create_supervisor(m_home.root() / "agent", m_state->config_path, m_home.root() / "sup.log",
                                      Intent::Running);
  auto registered = idle.make_handle();
  *m_state->supervisor.lock() = registered;

  store_token(DEFAULT_URL, "stored-token");
  start(std::string("fresh-token"));
  registered.force_state(TrayState::online());
  EXPECT_EQ((*m_state->supervisor.lock())->current_status(), TrayState::online());
  // A new supervisor would have published Connecting through a bridge of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(m_shell->emitted().empty());
  EXPECT_EQ(m_home.debug_log().find("poller: started"), std::string::npos);
}

// While a start waits on the store, the supervisor lock is free: a pause (from the
// page or the tray) is not held up behind the keyring. The start then completes.
TEST_F(SupervisorStartTest, SlowStoreHoldsNoLockWhileAStartReadsTheToken) {
  struct Case {
    const char* name;
    std::size_t free_reads;  // reads made before the one under test
    // Begins the start; gives the thread it runs on, when it has one of its own.
    std::function<std::thread(AppState&, const shell::AppHandle&)> start;
  } cases[] = {
      {"start-up", 0,
       [](AppState& state, const shell::AppHandle& app) {
         runtime::spawn(start_supervisor(app, state, *lock_edge_binary(state), state.config_path, std::nullopt));
         return std::thread();
       }},
      // Resume checks for a token first, then the start reads it again.
      {"resume", 1, [](AppState& state, const shell::AppHandle& app) {
         return std::thread([&state, app] { cmd_resume(app, state); });
       }},
  };
  store_token(DEFAULT_URL, "stored-token");
  write_config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth::GatedCredentialStore gated(m_store, c.free_reads);
    m_state->services.credentials = &gated;
    const std::size_t mark = m_home.debug_log().size();
    std::thread runner = c.start(*m_state, m_shell);
    ASSERT_TRUE(eventually([&] { return gated.waiting() == 1; }));

    auto paused = std::async(std::launch::async, [&] { cmd_pause(*m_state); });
    const bool pause_went_through = paused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gated.open();
    paused.wait();
    EXPECT_TRUE(pause_went_through) << "the pause waited on the credential store";

    ASSERT_TRUE(eventually([&] { return m_state->supervisor.lock()->has_value(); }));
    if (runner.joinable()) runner.join();
    ASSERT_TRUE(eventually([&] { return m_home.debug_log().find("poller: started", mark) != std::string::npos; }));
    (void)take_and_stop_supervisor(*m_state);
    m_state->services.credentials = &m_store;
  }
}

// Runs the bridge to its end on the run-time and reports that it ended.
runtime::Task<void> bridge_then_flag(shell::AppHandle app, runtime::Broadcast<TrayState>::Receiver rx,
                                     std::shared_ptr<std::atomic<bool>> ended) {
  co_await run_tray_bridge(std::move(app), std::move(rx));
  ended->store(true);
}

TEST_F(SupervisorStartTest, BridgeForwardsEveryStatusUntilTheChannelCloses) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    auto channel = runtime::Broadcast<TrayState>::create(edge::STATUS_CHANNEL_CAPACITY);
    for (const auto& s : {TrayState::connecting(), TrayState::online(), TrayState::error("spawn failed: x\npath: y")}) {
      ASSERT_TRUE(channel.sender.send(s));
    }
    runtime::spawn(bridge_then_flag(m_shell, std::move(channel.receiver), ended));
  }  // the sender goes away: the bridge drains what was sent and ends
  ASSERT_TRUE(eventually([&] { return ended->load(); }));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(tray_state_changed {"kind":"Connecting"})",
                          R"(tray_state_changed {"kind":"Online"})",
                          R"(tray_state_changed {"kind":"Error","message":"spawn failed: x\npath: y"})",
                      }));
  EXPECT_NE(m_home.debug_log().find(R"(bridge: app.emit Error("spawn failed: x\npath: y") -> ok=true)"),
            std::string::npos)
      << m_home.debug_log();
}

TEST_F(SupervisorStartTest, BridgeThatFellBehindEndsWithoutEmitting) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto channel = runtime::Broadcast<TrayState>::create(edge::STATUS_CHANNEL_CAPACITY);
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(channel.sender.send(i % 2 ? TrayState::online() : TrayState::connecting()));
  runtime::spawn(bridge_then_flag(m_shell, std::move(channel.receiver), ended));
  ASSERT_TRUE(eventually([&] { return ended->load(); }));
  // The sender is still alive: the bridge ended because it lagged, not because of a close.
  EXPECT_TRUE(channel.sender.send(TrayState::paused()).has_error());
  EXPECT_TRUE(m_shell->emitted().empty());
}

}  // namespace
}  // namespace corvane::app
