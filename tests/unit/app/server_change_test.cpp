/*
 * Tests cmd_set_server through the app fixture. An accepted address replaces base_url and
 * manager_addr, removes the old address's token and the config file, persists the new address with
 * intended set to running while keeping edge_id and locale, and emits one LoggedOut tray event. A
 * refused address returns the validation text and changes nothing. A running supervisor is stopped
 * and retired, and resuming afterwards starts none.
 */
#include "app/server_change.hpp"
#include "app/supervisor_start.hpp"

#include "app_fixture/app_fixture.hpp"
#include "test_support/run_task.hpp"
#include "base/persisted_state.hpp"

namespace corvane::app {
namespace {

using test::DEFAULT_URL;

class ServerChangeTest : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    register_state();
    // The seeded fields let the tests check which ones survive a change and that intended moves
    // from stopped to running.
    m_home.write_state(R"({"intended":"stopped","edge_id":7,"base_url":"http://127.0.0.1:9","locale":"zh"})");
  }
};

TEST_F(ServerChangeTest, AcceptedAddressSignsOutAndTakesEffect) {
  struct Case {
    const char* input;
    const char* base_url;
    const char* manager_addr;
  } cases[] = {
      {"  https://corvane.internal.example///  ", "https://corvane.internal.example", "corvane.internal.example:30012"},
      {"HTTPS://Corvane.Internal.Example", "HTTPS://Corvane.Internal.Example", "corvane.internal.example:30012"},
      {"https://h.example/corvane/", "https://h.example/corvane", "h.example:30012"},
      // The address already in effect signs out all the same.
      {"http://127.0.0.1:9", "http://127.0.0.1:9", "127.0.0.1:30012"},
  };
  for (const auto& c : cases) {
    // The address is read again each pass because the previous case changed it, and the token and
    // config are recreated so their removal can be checked every time.
    const std::string old_url = lock_server_settings(*m_state)->base_url;
    store_token(old_url);
    write_config();
    // The event count is taken first so exactly one new event can be required per change.
    const auto events_before = m_shell->emitted().size();

    auto reply = call("cmd_set_server", {{"newBaseUrl", c.input}});
    ASSERT_TRUE(reply) << c.input << ": " << reply.error();
    EXPECT_TRUE(reply->is_null());

    const ServerSettings now = copy_server_settings(*m_state);
    EXPECT_EQ(now.base_url, c.base_url);
    EXPECT_EQ(now.manager_addr, c.manager_addr);
    EXPECT_FALSE(has_token(old_url)) << c.input;
    EXPECT_FALSE(std::filesystem::exists(m_state->config_path)) << c.input;

    const PersistedState saved = load_persisted_state();
    EXPECT_EQ(saved.base_url, c.base_url);
    EXPECT_EQ(saved.intended, "running");
    EXPECT_EQ(saved.edge_id, std::optional<std::uint64_t>(7));
    EXPECT_EQ(saved.locale, std::optional<std::string>("zh"));

    const auto events = m_shell->emitted();
    ASSERT_EQ(events.size(), events_before + 1) << c.input;
    EXPECT_EQ(events.back().event, "tray_state_changed");
    EXPECT_EQ(events.back().payload.dump(), R"({"kind":"LoggedOut"})");

    const auto s = call("cmd_get_status");
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["base_url"], c.base_url);
  }
}

TEST_F(ServerChangeTest, RefusedAddressChangesNothing) {
  struct Case {
    const char* input;
    const char* reply;
  } cases[] = {
      {"   ", "无效的服务器地址：relative URL without a base"},
      {"///", "无效的服务器地址：relative URL without a base"},
      {"corvane.example", "无效的服务器地址：relative URL without a base"},
      {"localhost:8080", "服务器地址必须以 http:// 或 https:// 开头"},
      {"ftp://files.example", "服务器地址必须以 http:// 或 https:// 开头"},
      {"http://", "无效的服务器地址：empty host"},
      {"https://h.example:99999", "无效的服务器地址：invalid port number"},
  };
  store_token(DEFAULT_URL);
  write_config();
  // The whole state is snapshotted so that after all refusals it can be compared exactly, not just
  // the address.
  const std::string state_before = state_json();
  for (const auto& c : cases) {
    auto reply = call("cmd_set_server", {{"newBaseUrl", c.input}});
    ASSERT_FALSE(reply) << c.input;
    EXPECT_EQ(reply.error(), c.reply);
  }
  EXPECT_EQ(copy_server_settings(*m_state).base_url, DEFAULT_URL);
  EXPECT_TRUE(has_token(DEFAULT_URL));
  EXPECT_TRUE(std::filesystem::exists(m_state->config_path));
  EXPECT_EQ(state_json(), state_before);
  EXPECT_TRUE(m_shell->emitted().empty());
}

TEST_F(ServerChangeTest, StopsAndRetiresTheRunningSupervisor) {
  store_token(DEFAULT_URL);
  write_config();
  // start_supervisor is run to completion so that a handle exists before the change.
  testing::run_task(start_supervisor(m_shell, *m_state, *lock_edge_binary(*m_state), m_state->config_path, std::nullopt));
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());

  // A token for the new server already there: signed in, but nothing to resume.
  store_token("https://next.example");
  ASSERT_TRUE(call("cmd_set_server", {{"newBaseUrl", "https://next.example"}}));
  EXPECT_FALSE(m_state->supervisor.lock()->has_value());
  // The retired handle goes on reporting a status, which must settle on Paused.
  EXPECT_TRUE(handle->is_retired());
  EXPECT_TRUE(eventually([&] { return handle->current_status() == TrayState::paused(); }));

  const auto s = call("cmd_get_status");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["logged_in"], true);
  EXPECT_EQ((*s)["tray"].dump(), R"({"kind":"Paused"})");
  // Resume succeeds but starts no supervisor, since the change left nothing to resume.
  ASSERT_TRUE(call("cmd_resume"));
  EXPECT_FALSE(m_state->supervisor.lock()->has_value());
}

}  // namespace
}  // namespace corvane::app
