#include "status_poller/status_poller.hpp"

namespace corvane::poller {

runtime::Task<void> run_status_poller(std::string base_url, std::string token, std::string edge_name,
                                      edge::SupervisorHandle handle, PollerTiming timing) {
  return poll_status(std::move(base_url), std::move(token), std::move(edge_name), std::move(handle), timing);
}

}  // namespace corvane::poller
