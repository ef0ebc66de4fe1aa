#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "api_client/api_client.hpp"
#include "runtime/runtime.hpp"

namespace corvane::poller {

inline constexpr std::chrono::milliseconds POLL_INTERVAL{5'000};

struct PollerTiming {
  std::chrono::milliseconds poll_interval = POLL_INTERVAL;  // the pause after each handled poll
  api::ApiTiming api{};
};

// The supervisor the poller reports to, as far as the poller needs it: the status
// marks, whether it is retired, and a cancellable wait that completes once it is.
// Any handle with mark_online(), mark_connecting(), mark_error(text), is_retired()
// and `Task<void> wait_retired()` fits; the program passes a SupervisorHandle, tests
// a handle of their own.
class PolledSupervisor {
 public:
  template <class Handle>
    requires(!std::is_same_v<std::remove_cvref_t<Handle>, PolledSupervisor>)
  PolledSupervisor(Handle handle)  // implicit: every fitting handle is one
      : m_self(std::make_unique<Held<Handle>>(std::move(handle))) {}

  void mark_online() { m_self->mark_online(); }
  void mark_connecting() { m_self->mark_connecting(); }
  void mark_error(std::string text) { m_self->mark_error(std::move(text)); }
  bool is_retired() const { return m_self->is_retired(); }
  runtime::Task<void> wait_retired() const { return m_self->wait_retired(); }

 private:
  struct Handle {
    virtual ~Handle() = default;
    virtual void mark_online() = 0;
    virtual void mark_connecting() = 0;
    virtual void mark_error(std::string text) = 0;
    virtual bool is_retired() const = 0;
    virtual runtime::Task<void> wait_retired() const = 0;
  };
  template <class H>
  struct Held final : Handle {
    explicit Held(H h) : handle(std::move(h)) {}
    void mark_online() override { handle.mark_online(); }
    void mark_connecting() override { handle.mark_connecting(); }
    void mark_error(std::string text) override { handle.mark_error(std::move(text)); }
    bool is_retired() const override { return handle.is_retired(); }
    runtime::Task<void> wait_retired() const override { return handle.wait_retired(); }
    H handle;
  };
  std::unique_ptr<Handle> m_self;
};

// Follows the edge named `edge_name` on the service at `base_url`: lists the
// account's edges at once and then POLL_INTERVAL after each handled poll, and
// moves the supervisor's status between Connecting and Online by what the service
// reports. A client that cannot be built (a stored token no request could carry)
// is shown as an Error with its text, repeated every POLL_INTERVAL while the
// status is Connecting or Online. A 401 ends the polling: its text is then shown the
// same way, with no further request, until the supervisor is retired. Ends when the
// supervisor is retired (also in the middle of a pause or a request). Start it detached:
//     runtime::spawn(run_status_poller(base_url, token, CLIENT_DISPLAY_NAME, handle));
runtime::Task<void> run_status_poller(std::string base_url, std::string token, std::string edge_name,
                                      PolledSupervisor supervisor, PollerTiming timing = {});

}  // namespace corvane::poller
