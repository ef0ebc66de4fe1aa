#include "app/sign_in.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api_client/api_client.hpp"
#include "app/popup_window.hpp"
#include "app/supervisor_start.hpp"
#include "auth/dashboard_discovery.hpp"
#include "auth/sign_in_session.hpp"
#include "auth/token_store.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "base/persisted_state.hpp"
#include "core/diagnostics.hpp"
#include "edge_supervisor/edge_config.hpp"
#include "os/os.hpp"
#include "url/shown_address.hpp"

namespace corvane::app {
namespace {

// The edge registration failed after the token was stored: remove it again, so a
// half-finished sign-in does not look signed in.
runtime::Task<TextResult> forget_token(AppState& state, std::string base_url, std::string text) {
  co_await runtime::blocking([&] { (void)auth::delete_pat(state.credentials(), base_url); });
  co_return text;
}

// The turn of the one sign-in that stores its token, registers its edge and starts the
// agent; the next one waits until this one has ended, however it ends.
class CommitTurn {
 public:
  CommitTurn(AppState::SignIns& sign_ins, runtime::Event done) : m_sign_ins(&sign_ins), m_done(std::move(done)) {}
  CommitTurn(CommitTurn&& other) noexcept
      : m_sign_ins(std::exchange(other.m_sign_ins, nullptr)), m_done(std::move(other.m_done)) {}
  CommitTurn(const CommitTurn&) = delete;
  CommitTurn& operator=(const CommitTurn&) = delete;
  CommitTurn& operator=(CommitTurn&&) = delete;
  ~CommitTurn() {
    if (m_sign_ins == nullptr) return;
    {
      std::lock_guard lock(m_sign_ins->mutex);
      m_sign_ins->committing.reset();
    }
    m_done.set();
  }

 private:
  AppState::SignIns* m_sign_ins;
  runtime::Event m_done;
};

runtime::Task<CommitTurn> take_commit_turn(AppState::SignIns& sign_ins) {
  for (;;) {
    std::optional<runtime::Event> busy;
    std::optional<CommitTurn> turn;
    {
      std::lock_guard lock(sign_ins.mutex);
      if (sign_ins.committing) {
        busy = *sign_ins.committing;
      } else {
        turn.emplace(sign_ins, sign_ins.committing.emplace());
      }
    }
    if (turn) co_return std::move(*turn);
    co_await busy->wait();
  }
}

}  // namespace

runtime::Task<TextResult> sign_in(shell::AppHandle app, AppState& state) {
  // A new sign-in replaces one that still waits for the browser (the user closed the
  // tab, or lost it): that exchange's port closes and its call answers "cancelled".
  AppState::SignIns& sign_ins = state.sign_ins;
  std::uint64_t mine = 0;
  auth::SignInCanceller previous;
  {
    std::lock_guard lock(sign_ins.mutex);
    mine = ++sign_ins.latest;
    previous = std::exchange(sign_ins.pending, {});
  }
  previous.cancel();
  const ServerSettings settings = copy_server_settings(state);
  const std::filesystem::path config_path = state.config_path;
  const std::filesystem::path log_file = state.log_file;
  const std::filesystem::path edge_binary = *lock_edge_binary(state);

  const std::string sign_in_path =
      co_await runtime::blocking([&] { return auth::discover_sign_in_path(settings.base_url); });

  auto session = auth::start_sign_in_session(settings.base_url, sign_in_path, std::nullopt);
  if (!session) co_return session.error().text();
  {
    // Replaced while it looked for the sign-in page: the session closes unused.
    std::lock_guard lock(sign_ins.mutex);
    if (sign_ins.latest != mine) co_return auth::LoginError::cancelled().text();
    sign_ins.pending = session->canceller();
  }

  auto address = url::browser_address(session->url);
  if (!address) co_return address.error().text();
  if (auto opened = app->open_url(*address); !opened) co_return opened.error().text();

  auto outcome = co_await auth::await_sign_in_outcome(std::move(*session), state.services.sign_in_timing);
  {
    std::lock_guard lock(sign_ins.mutex);
    if (sign_ins.latest == mine) sign_ins.pending = {};
  }
  if (!outcome) co_return outcome.error().text();
  const std::string token = std::move(*outcome);
  // An exchange that got its token before a newer sign-in began still finishes; the
  // newer one then waits here for it, so their steps never interleave.
  const CommitTurn turn = co_await take_commit_turn(sign_ins);

  auto saved = co_await runtime::blocking([&] { return auth::save_pat(state.credentials(), settings.base_url, token); });
  if (!saved) co_return saved.error().text();

  auto client = api::create_api_client(settings.base_url, token);
  if (!client) co_return co_await forget_token(state, settings.base_url, client.error().text());

  // A named request: GCC 12 destroys a braced temporary passed to a coroutine twice.
  api::CreateEdgeRequest request;
  request.name = std::string(api::CLIENT_DISPLAY_NAME);
  request.description = std::string(api::EDGE_DESCRIPTION);
  auto created = co_await api::create_edge(*client, std::move(request));
  if (!created) co_return co_await forget_token(state, settings.base_url, created.error().text());

  edge::EdgeConfig config;
  config.manager_addr = settings.manager_addr;
  config.access_key = created->access_key;
  config.secret_key = created->secret_key;
  config.log_file = log_file;
  config.tls_enable = true;
  config.insecure_skip_verify = api::insecure_tls_requested();
  auto written = co_await runtime::blocking([&] { return edge::write_edge_config(config_path, config); });
  if (!written) co_return co_await forget_token(state, settings.base_url, edge::config_error_text(written.error()));

  co_await runtime::blocking([] { persist_intent(Intent::Running); });

  // A supervisor still running was started for the previous edge's keys and, maybe,
  // another account's token; left alone, its agent never reaches the new edge the
  // poller looks for. Replace it, giving its agent a bounded time to end first so
  // two agents never run on one configuration.
  if (auto previous = take_and_stop_supervisor(state)) {
    const auto bound = state.services.quit_agent_wait;
    co_await runtime::blocking([&previous, bound] { (void)previous->wait_agent_ended(bound); });
  }
  co_await start_supervisor(app, state, edge_binary, config_path, token);

  // Window operations belong to the main thread.
  app->post_to_main([app] {
    if (auto popup = get_popup_window(*app)) reveal_popup_bottom_right(*popup);
  });
  co_return TextResult{};
}

runtime::Task<void> forget_account(AppState& state) {
  const std::string base_url = lock_server_settings(state)->base_url;
  (void)take_and_stop_supervisor(state);
  // The credential store and the file system may stall; keep them off the workers.
  co_await runtime::blocking([&] {
    (void)auth::delete_pat(state.credentials(), base_url);
    edge::remove_edge_config(state.config_path);
  });
}

runtime::Task<TextResult> sign_out(AppState& state) {
  co_await forget_account(state);
  co_return TextResult{};
}

runtime::Task<void> sign_in_task(shell::AppHandle app) {
  AppState& state = get_app_state(*app);
  auto result = co_await sign_in(app, state);
  if (!result) corvane::write_stderr(fmt::format("login failed: {}\n", outside_text(result.error())));
}

runtime::Task<void> sign_out_task(shell::AppHandle app) {
  AppState& state = get_app_state(*app);
  (void)co_await sign_out(state);
}

}  // namespace corvane::app
