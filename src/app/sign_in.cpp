#include "app/sign_in.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>
#include <utility>

#include <fmt/format.h>

#include "api_client/api_client.hpp"
#include "app/command_queue.hpp"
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
#include "runtime/one_shot.hpp"
#include "runtime/race.hpp"
#include "url/shown_address.hpp"

namespace corvane::app {
namespace {

using CreateResult = Result<api::CreateEdgeData, api::ApiError>;

std::string cancelled_text() { return auth::LoginError::cancelled().text(); }

// Registers a sign-in for `base_url`. A sign-in still waiting for the browser is
// ended (the user lost its tab and tries again); one that already has its token goes
// on and commits first, in the order of account changes.
std::shared_ptr<SignInBinding> bind_sign_in(AppState& state, std::string base_url) {
  auto mine = std::make_shared<SignInBinding>(std::move(base_url));
  std::vector<std::shared_ptr<SignInBinding>> replaced;
  {
    std::lock_guard lock(state.sign_ins.mutex);
    auto& live = state.sign_ins.live;
    for (auto it = live.begin(); it != live.end();) {
      if ((*it)->committing) {
        ++it;
      } else {
        replaced.push_back(std::move(*it));
        it = live.erase(it);
      }
    }
    live.push_back(mine);
  }
  // Outside the lock: ending an exchange may resume its sign-in at once.
  for (const auto& old : replaced) {
    old->ended.set();
    old->exchange.cancel();
  }
  return mine;
}

// Takes an ended or finished sign-in off the list.
class SignInRelease {
 public:
  SignInRelease(AppState& state, std::shared_ptr<SignInBinding> binding)
      : m_state(state), m_binding(std::move(binding)) {}
  SignInRelease(const SignInRelease&) = delete;
  SignInRelease& operator=(const SignInRelease&) = delete;
  ~SignInRelease() {
    std::lock_guard lock(m_state.sign_ins.mutex);
    std::erase(m_state.sign_ins.live, m_binding);
  }

 private:
  AppState& m_state;
  std::shared_ptr<SignInBinding> m_binding;
};

// An ended sign-in, or one whose server is no longer the one in effect, must not act.
bool still_bound(AppState& state, const SignInBinding& binding) {
  if (binding.ended.is_set()) return false;
  return lock_server_settings(state)->base_url == binding.base_url;
}

// The new edge, or nullopt when the sign-in was ended first: its request is then
// withdrawn, so a server never sees an edge created for a sign-in that is over.
runtime::Task<std::optional<CreateResult>> create_edge_unless_ended(const api::ApiClient& client,
                                                                    const SignInBinding& binding) {
  // A named request: GCC 12 destroys a braced temporary passed to a coroutine twice.
  api::CreateEdgeRequest request;
  request.name = std::string(api::CLIENT_DISPLAY_NAME);
  request.description = std::string(api::EDGE_DESCRIPTION);
  auto created = api::create_edge(client, std::move(request));
  auto ended = binding.ended.wait();
  auto winner = co_await runtime::race(std::move(created), std::move(ended));
  if (winner.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(winner));
}

// The sign-in failed or was ended after storing its token: the entry goes back to
// what it held before, so an earlier, complete sign-in stays signed in.
runtime::Task<TextResult> put_back_token(AppState& state, std::string base_url, auth::PatSnapshot before,
                                         std::string text) {
  co_await runtime::blocking([&] { (void)auth::restore_pat(state.credentials(), base_url, before); });
  co_return text;
}

// What a sign-in that has its token commits.
struct SignInCommit {
  std::shared_ptr<SignInBinding> binding;
  ServerSettings settings;
  std::filesystem::path edge_binary;
  std::string token;
  // The end of the sign-in's time limit, counted from its start.
  std::chrono::steady_clock::time_point deadline;
  // The browser's page waits for this: it tells the user whether the token is kept.
  // Dropped unanswered (the sign-in ended first), it shows the failure page.
  auth::BrowserReply browser;
};

// The token, the edge, the configuration, the intent and the supervisor, as one step
// of the ordered account changes. A failure, or an end by a sign-out or a server
// change, puts the token that was stored before back, so the account is as it was.
runtime::Task<TextResult> commit_sign_in(shell::AppHandle app, AppState& state, SignInCommit commit) {
  const SignInBinding& binding = *commit.binding;
  const std::string& base_url = commit.settings.base_url;
  if (!still_bound(state, binding)) co_return cancelled_text();

  // A locked store asks the user to unlock it; the sign-in waits for that answer only
  // within its own time limit.
  auto before = co_await runtime::blocking([&] {
    const os::CredentialWaitBound bound(commit.deadline);
    return auth::snapshot_pat(state.credentials(), base_url);
  });
  if (!before) co_return before.error().text();
  auto saved = co_await runtime::blocking([&] {
    const os::CredentialWaitBound bound(commit.deadline);
    return auth::save_pat(state.credentials(), base_url, commit.token);
  });
  commit.browser.answer(saved ? auth::BrowserPage::SignedIn : auth::BrowserPage::Failed);
  if (!saved) co_return saved.error().text();

  const auto put_back = [&](std::string text) { return put_back_token(state, base_url, *before, std::move(text)); };

  if (!still_bound(state, binding)) co_return co_await put_back(cancelled_text());
  auto client = api::create_api_client(base_url, commit.token);
  if (!client) co_return co_await put_back(client.error().text());
  auto created = co_await create_edge_unless_ended(*client, binding);
  if (!created || !still_bound(state, binding)) co_return co_await put_back(cancelled_text());
  if (!*created) co_return co_await put_back(created->error().text());

  edge::EdgeConfig config;
  config.manager_addr = commit.settings.manager_addr;
  config.access_key = (*created)->access_key;
  config.secret_key = (*created)->secret_key;
  config.log_file = state.log_file;
  config.tls_enable = true;
  config.insecure_skip_verify = api::insecure_tls_requested();
  auto written = co_await runtime::blocking([&] { return edge::write_edge_config(state.config_path, config); });
  if (!written) co_return co_await put_back(edge::config_error_text(written.error()));

  // From here the sign-in has happened: a sign-out or server change that ends it now
  // runs after this step and undoes it in order.
  co_await runtime::blocking([] { persist_intent(Intent::Running); });

  // A supervisor still running was started for the previous edge's keys and, maybe,
  // another account's token; left alone, its agent never reaches the new edge the
  // poller looks for. Replace it, giving its agent a bounded time to end first so
  // two agents never run on one configuration.
  if (auto previous = take_and_stop_supervisor(state)) {
    const auto bound = state.services.quit_agent_wait;
    co_await runtime::blocking([&previous, bound] { (void)previous->wait_agent_ended(bound); });
  }
  co_await start_supervisor(app, state, commit.edge_binary, state.config_path, commit.token);

  // Window operations belong to the main thread.
  app->post_to_main([app] {
    if (auto popup = get_popup_window(*app)) reveal_popup_bottom_right(*popup);
  });
  co_return TextResult{};
}

runtime::Task<void> commit_into(shell::AppHandle app, AppState& state, SignInCommit commit,
                                runtime::OneShot<TextResult>::Sender reply) {
  auto result = co_await commit_sign_in(std::move(app), state, std::move(commit));
  (void)reply.send(std::move(result));
}

// A failure the user did not see as a page call's answer (the tray's items) reaches
// the popup as an event, besides the debug log.
void report_account_failure(shell::App& app, std::string_view origin, const std::string& text) {
  append_debug_log("{}: failed: {}", origin, outside_text(text));
  shell::Json payload;
  payload["message"] = text;
  (void)app.emit(ACCOUNT_ERROR_EVENT, payload);
}

}  // namespace

void end_sign_ins(AppState& state) {
  std::vector<std::shared_ptr<SignInBinding>> ended;
  {
    std::lock_guard lock(state.sign_ins.mutex);
    ended.swap(state.sign_ins.live);
  }
  for (const auto& binding : ended) {
    binding->ended.set();
    binding->exchange.cancel();
  }
}

runtime::Task<TextResult> sign_in(shell::AppHandle app, AppState& state) {
  const auto deadline = std::chrono::steady_clock::now() + state.services.sign_in_timing.timeout;
  const ServerSettings settings = copy_server_settings(state);
  const std::filesystem::path edge_binary = *lock_edge_binary(state);
  const std::shared_ptr<SignInBinding> binding = bind_sign_in(state, settings.base_url);
  const SignInRelease release(state, binding);

  const std::string sign_in_path = co_await auth::discover_sign_in_path(settings.base_url);

  auto session = auth::start_sign_in_session(settings.base_url, sign_in_path, std::nullopt);
  if (!session) co_return session.error().text();
  {
    // Ended while it looked for the sign-in page: the session closes unused.
    std::lock_guard lock(state.sign_ins.mutex);
    if (binding->ended.is_set()) co_return cancelled_text();
    binding->exchange = session->canceller();
  }

  auto address = url::browser_address(session->url);
  if (!address) co_return address.error().text();
  if (auto opened = app->open_url(*address); !opened) co_return opened.error().text();

  auto outcome = co_await auth::await_sign_in_outcome(std::move(*session), state.services.sign_in_timing);
  if (!outcome) co_return outcome.error().text();
  {
    std::lock_guard lock(state.sign_ins.mutex);
    if (binding->ended.is_set()) co_return cancelled_text();
    binding->exchange = {};
    binding->committing = true;
  }

  // The commit waits for the account changes asked for before it (a pause, another
  // sign-in's commit) and those asked for after it wait for it.
  auto channel = runtime::OneShot<TextResult>::create();
  SignInCommit commit;
  commit.binding = binding;
  commit.settings = settings;
  commit.edge_binary = edge_binary;
  commit.token = std::move(outcome->token);
  commit.deadline = deadline;
  commit.browser = std::move(outcome->reply);
  run_in_order(*app, commit_into(app, state, std::move(commit), std::move(channel.sender)));
  auto committed = co_await channel.receiver.recv();
  if (!committed) co_return cancelled_text();
  co_return std::move(*committed);
}

runtime::Task<TextResult> forget_account(AppState& state, StoreFailure on_store_failure) {
  const std::string base_url = lock_server_settings(state)->base_url;
  // The token goes first: when the store refuses, the user is still signed in, with
  // the agent and its configuration, rather than half signed out.
  auto deleted = co_await runtime::blocking([&] { return auth::delete_pat(state.credentials(), base_url); });
  if (!deleted && on_store_failure == StoreFailure::Stop) co_return deleted.error().text();
  (void)take_and_stop_supervisor(state);
  // The file system may stall; keep it off the workers.
  co_await runtime::blocking([&] {
    edge::remove_edge_config(state.config_path);
  });
  co_return TextResult{};
}

runtime::Task<TextResult> sign_out(AppState& state) { co_return co_await forget_account(state, StoreFailure::Stop); }

runtime::Task<void> sign_in_task(shell::AppHandle app) {
  AppState& state = get_app_state(*app);
  auto result = co_await sign_in(app, state);
  if (result) co_return;
  corvane::write_stderr(fmt::format("login failed: {}\n", outside_text(result.error())));
  report_account_failure(*app, "login", result.error());
}

runtime::Task<void> sign_out_task(shell::AppHandle app) {
  AppState& state = get_app_state(*app);
  auto result = co_await sign_out(state);
  if (result) co_return;
  corvane::write_stderr(fmt::format("logout failed: {}\n", outside_text(result.error())));
  report_account_failure(*app, "logout", result.error());
}

}  // namespace corvane::app
