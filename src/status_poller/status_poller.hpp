#pragma once

#include <string>

#include "edge_supervisor/supervisor_handle.hpp"
#include "runtime/runtime.hpp"
#include "status_poller/poll_loop.hpp"

namespace corvane::poller {

// Follows the edge named `edge_name` on the service at `base_url`: lists the
// account's edges at once and then POLL_INTERVAL after each handled poll, and
// moves the supervisor's status between Connecting and Online by what the service
// reports. A client that cannot be built (a stored token no request could carry)
// is shown as an Error with its text, repeated every POLL_INTERVAL while the
// status is Connecting or Online. Ends on a 401 and when the supervisor is retired
// (also in the middle of a pause or a request). Start it detached:
//     runtime::spawn(run_status_poller(base_url, token, CLIENT_DISPLAY_NAME, handle));
runtime::Task<void> run_status_poller(std::string base_url, std::string token, std::string edge_name,
                                      edge::SupervisorHandle handle, PollerTiming timing = {});

}  // namespace corvane::poller
