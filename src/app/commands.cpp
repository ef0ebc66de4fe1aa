#include "app/commands.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "core/path_probe.hpp"
#include "app/on_blocking_pool.hpp"
#include "app/server_address.hpp"
#include "app/server_change.hpp"
#include "app/sign_in.hpp"
#include "app/supervisor_start.hpp"
#include "auth/token_store.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "base/persisted_state.hpp"
#include "json/debug_quote.hpp"
#include "url/base_address.hpp"
#include "url/shown_address.hpp"

namespace corvane::app {
namespace {
// The Debug form escapes every control character and stray byte itself, so it is
// logged as it is (escaping it again would double its backslashes); only its length
// is bounded, as for any outside text.
std::string debug_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + bounded_text(json::debug_quote(*text)) + ")";
}

void answer(shell::Invocation& call, const TextResult& result) {
  if (result) {
    call.reply(nullptr);
  } else {
    call.reject(result.error());
  }
}

// The registered state, or the shell's own rejection naming the parameter.
AppState* state_for(shell::App& app, shell::Invocation& call) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) call.reject(shell::state_not_registered_text(call.command(), "state"));
  return state;
}

// A command whose body may wait on the store or on files: it runs on the blocking
// pool and answers the call there.
using BlockingBody = void (*)(shell::App&, shell::Invocation&);

template <BlockingBody body>
runtime::Task<void> blocking_command(shell::AppHandle app, shell::Invocation call) {
  return on_blocking_pool(std::move(app), [call = std::move(call)](shell::App& on) mutable { body(on, call); });
}

void get_status_body(shell::App& app, shell::Invocation& call) {
  if (AppState* state = state_for(app, call)) call.reply(status_reply_json(cmd_get_status(*state)));
}

void pause_body(shell::App& app, shell::Invocation& call) {
  if (AppState* state = state_for(app, call)) {
    cmd_pause(*state);
    call.reply(nullptr);
  }
}

void resume_body(shell::App& app, shell::Invocation& call) {
  if (AppState* state = state_for(app, call)) {
    cmd_resume(app.handle(), *state);
    call.reply(nullptr);
  }
}

void open_dashboard_body(shell::App& app, shell::Invocation& call) {
  if (AppState* state = state_for(app, call)) answer(call, cmd_open_dashboard(app, *state));
}

void set_locale_body(shell::App&, shell::Invocation& call) {
  auto locale = call.text_arg("locale");
  if (!locale) {
    call.reject(locale.error().text());
  } else {
    answer(call, cmd_set_locale(*locale));
  }
}

// The page's sign-in and sign-out: the state is looked up (an unregistered one is the
// shell's own rejection) and the command's result answers the call.
template <auto command>
runtime::Task<void> answered(shell::AppHandle app, shell::Invocation call) {
  AppState* state = state_for(*app, call);
  if (state == nullptr) co_return;
  if constexpr (std::is_invocable_v<decltype(command), AppState&>) {
    answer(call, co_await command(*state));
  } else {
    answer(call, co_await command(app, *state));
  }
}

runtime::Task<void> run_set_server(shell::AppHandle app, shell::Invocation call) {
  AppState* state = state_for(*app, call);
  if (state == nullptr) co_return;
  auto address = call.text_arg("newBaseUrl");
  if (!address) {
    call.reject(address.error().text());
    co_return;
  }
  answer(call, co_await cmd_set_server(app, *state, std::move(*address)));
}

// Whether a command waits for the ones queued before it.
enum class Order { Queued, Free };

// What a command does the moment it is asked for, before it waits for its turn.
using OnAsk = void (*)(AppState&, const shell::Invocation&);

// A sign-out ends every sign-in at once, so one that is storing its token or
// registering its edge gives up rather than sign the user in again after it.
void end_sign_ins_on_ask(AppState& state, const shell::Invocation&) { end_sign_ins(state); }

// A server change ends them too, unless its address is refused and so nothing changes.
void end_sign_ins_for_server(AppState& state, const shell::Invocation& call) {
  auto address = call.text_arg("newBaseUrl");
  if (address && validate_server_address(*address)) end_sign_ins(state);
}

struct PageCommand {
  std::string_view name;
  runtime::Task<void> (*run)(shell::AppHandle, shell::Invocation);
  Order order;
  OnAsk on_ask = nullptr;
};

// Opening the dashboard reads no state another command changes, so a slow store must
// not hold it up. Sign-in waits on the browser for minutes: queued, it would hold up
// every status call behind it, so only its commit takes a turn (app/sign_in.cpp).
constexpr std::array<PageCommand, 8> PAGE_COMMANDS = {{
    {"cmd_get_status", blocking_command<get_status_body>, Order::Queued},
    {"cmd_pause", blocking_command<pause_body>, Order::Queued},
    {"cmd_resume", blocking_command<resume_body>, Order::Queued},
    {"cmd_open_dashboard", blocking_command<open_dashboard_body>, Order::Free},
    {"cmd_set_locale", blocking_command<set_locale_body>, Order::Queued},
    {"cmd_login", answered<cmd_login>, Order::Free},
    {"cmd_logout", answered<cmd_logout>, Order::Queued, end_sign_ins_on_ask},
    {"cmd_set_server", run_set_server, Order::Queued, end_sign_ins_for_server},
}};

// Tells the supervisor, when there is one, the user's new wish and shows the status
// it leads to at once, rather than when the agent has caught up. Whether there was
// a supervisor to tell.
bool steer_supervisor(AppState& state, Intent intent, const TrayState& shown) {
  auto slot = state.supervisor.lock();
  if (!slot->has_value()) return false;
  (void)(*slot)->send_intent(intent);
  (*slot)->force_state(shown);
  return true;
}

}  // namespace

bool handle_invoke(shell::App& app, shell::Invocation& call) {
  const auto command = std::find_if(PAGE_COMMANDS.begin(), PAGE_COMMANDS.end(),
                                    [&](const PageCommand& c) { return c.name == call.command(); });
  if (command == PAGE_COMMANDS.end()) return false;
  if (command->on_ask != nullptr) {
    if (AppState* state = app.try_state<AppState>()) command->on_ask(*state, call);
  }
  auto task = command->run(app.handle(), std::move(call));
  if (command->order == Order::Queued) {
    run_in_order(app, std::move(task));
  } else {
    runtime::spawn(std::move(task));
  }
  return true;
}

StatusReply cmd_get_status(AppState& state) {
  StatusReply reply;
  reply.base_url = lock_server_settings(state)->base_url;
  const auto token = auth::load_pat(state.credentials(), reply.base_url);
  // A store that could not be read (locked, its prompt dismissed) says nothing about
  // whether the user is signed in: the popup shows why and offers to sign in, and
  // the next call asks the store again.
  const bool unreadable = !token && !token.error().is_no_token();
  reply.logged_in = static_cast<bool>(token);
  {
    auto slot = state.supervisor.lock();
    if (slot->has_value()) {
      reply.tray = (*slot)->current_status();
      // The running supervisor was started for a signed-in user; its buttons stay.
      reply.logged_in = reply.logged_in || unreadable;
    } else if (unreadable) {
      reply.tray = TrayState::error(token.error().text());
    } else {
      reply.tray = reply.logged_in ? TrayState::paused() : TrayState::logged_out();
    }
  }
  reply.locale = load_persisted_state().locale;
  append_debug_log("cmd_get_status: tray={} logged_in={} base_url={} locale={}", fmt_tray_state(reply.tray),
                               reply.logged_in, outside_text(url::shown_address(reply.base_url)),
                               debug_optional(reply.locale));
  reply.cli_hits = probe_cli_hits(state.services.cli_probes);
  return reply;
}

void cmd_pause(AppState& state) {
  append_debug_log(std::string_view("cmd_pause: invoked"));
  const bool present = steer_supervisor(state, Intent::Stopped, TrayState::paused());
  append_debug_log("cmd_pause: supervisor present={}", present);
  persist_intent(Intent::Stopped);
  append_debug_log(std::string_view("cmd_pause: persisted Stopped"));
}

void cmd_resume(const shell::AppHandle& app, AppState& state) {
  append_debug_log(std::string_view("cmd_resume: invoked"));
  const bool present = steer_supervisor(state, Intent::Running, TrayState::connecting());
  persist_intent(Intent::Running);
  append_debug_log("cmd_resume: supervisor_present={}; persisted Running", present);
  if (present) return;

  const std::string base_url = lock_server_settings(state)->base_url;
  if (!path_exists(state.config_path)) return;
  if (auto token = auth::load_pat(state.credentials(), base_url); !token) {
    if (!token.error().is_no_token()) {
      append_debug_log("cmd_resume: token unreadable: {}", outside_text(token.error().text()));
    }
    return;
  }
  std::filesystem::path edge_binary = *lock_edge_binary(state);
  append_debug_log(std::string_view("cmd_resume: spawning fresh supervisor"));
  // Already on the blocking pool: the reads happen here, before the supervisor lock.
  install_supervisor(app, state, std::move(edge_binary), state.config_path, read_supervisor_start(state, std::nullopt));
}

TextResult cmd_open_dashboard(shell::App& app, AppState& state) {
  const std::string base_url = lock_server_settings(state)->base_url;
  auto address = url::browser_address(fmt::format("{}/dashboard/", url::without_trailing_slashes(base_url)));
  if (!address) return address.error().text();
  auto opened = app.open_url(*address);
  if (!opened) return opened.error().text();
  return {};
}

runtime::Task<TextResult> cmd_login(shell::AppHandle app, AppState& state) {
  auto result = co_await sign_in(app, state);
  // The page shows the text; the log keeps it for later.
  if (!result) append_debug_log("cmd_login: failed: {}", outside_text(result.error()));
  co_return result;
}

runtime::Task<TextResult> cmd_logout(AppState& state) {
  auto result = co_await sign_out(state);
  if (!result) append_debug_log("cmd_logout: failed: {}", outside_text(result.error()));
  co_return result;
}

TextResult cmd_set_locale(std::string_view locale) {
  if (locale != "en" && locale != "zh") return fmt::format("unsupported locale: {}", locale);
  update_persisted_state([&](PersistedState& s) { s.locale = std::string(locale); });
  return {};
}

}  // namespace corvane::app
