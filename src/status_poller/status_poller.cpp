#include "status_poller/status_poller.hpp"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "runtime/race.hpp"
#include "status_poller/pick_edge.hpp"
#include "url/shown_address.hpp"

namespace corvane::poller {
namespace {

using ListResult = Result<api::ListEdgesData, api::ApiError>;

// The listing's outcome, or nullopt when the supervisor was retired first: the
// request is then withdrawn, wherever it is.
runtime::Task<std::optional<ListResult>> list_unless_retired(const api::ApiClient& client,
                                                             const PolledSupervisor& handle) {
  auto listed = api::list_edges(client);
  auto retired = handle.wait_retired();
  auto winner = co_await runtime::race(std::move(listed), std::move(retired));
  if (winner.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(winner));
}

// Waits `interval`; true when the supervisor was retired first.
runtime::Task<bool> retired_during_pause(const PolledSupervisor& handle, std::chrono::milliseconds interval) {
  auto pause = runtime::sleep(interval);
  auto retired = handle.wait_retired();
  auto woke = co_await runtime::race(std::move(pause), std::move(retired));
  co_return woke.index() == 1;
}

}  // namespace

runtime::Task<void> run_status_poller(std::string base_url, std::string token, std::string edge_name,
                                      PolledSupervisor handle, PollerTiming timing) {
  auto built = api::create_api_client(base_url, token, timing.api);
  // From here on only the client holds the token.
  token.assign(token.size(), '\0');
  token.clear();
  if (!built) {
    const std::string text = built.error().text();
    append_debug_log("poller: build api client failed: {}", outside_text(text));
    // Without a client the edge can never be seen online: the user is shown why,
    // rather than Connecting for good. The supervisor puts Connecting back before
    // every start of its agent, so the failure is shown again after each pause
    // until the supervisor is retired.
    while (!handle.is_retired()) {
      handle.mark_error(text);
      if (co_await retired_during_pause(handle, timing.poll_interval)) break;
    }
    append_debug_log(std::string_view("poller: supervisor retired, exiting"));
    co_return;
  }
  const api::ApiClient client = std::move(*built);
  std::optional<std::string> refused;  // the service's refusal of the token
  append_debug_log("poller: started, base_url={}, edge_name={}", outside_text(url::shown_address(base_url)),
                               outside_text(edge_name));

  while (!handle.is_retired()) {
    auto outcome = co_await list_unless_retired(client, handle);
    if (!outcome) break;
    if (*outcome) {
      const auto& edges = (*outcome)->edges;
      const api::Edge* picked = pick_edge(edges, edge_name);
      append_debug_log("poller: list_edges total={}, picked={}", edges.size(), fmt_picked_edge(picked));
      if (picked != nullptr) {
        if (picked->online == 1) {
          handle.mark_online();
        } else {
          handle.mark_connecting();
        }
      }
    } else if (outcome->error().kind() == api::ApiError::Kind::Unauthorized) {
      // The token is no good any more: asking again with it only loads the service, and
      // the last report (Online, maybe) would stay on screen for good. The user is
      // shown the refusal, and the popup offers to sign in again.
      append_debug_log(std::string_view("poller: PAT rejected, exiting"));
      refused = outcome->error().text();
      break;
    } else {
      append_debug_log("poller: list_edges failed: {}", outside_text(outcome->error().text()));
    }
    if (co_await retired_during_pause(handle, timing.poll_interval)) break;
  }
  if (refused) {
    // Shown as the build failure above is, with no further request.
    while (!handle.is_retired()) {
      handle.mark_error(*refused);
      if (co_await retired_during_pause(handle, timing.poll_interval)) break;
    }
    co_return;
  }
  // A retired supervisor belongs to a signed-out user, another server or a quit:
  // polling on with its token would only load the service.
  append_debug_log(std::string_view("poller: supervisor retired, exiting"));
}

}  // namespace corvane::poller
