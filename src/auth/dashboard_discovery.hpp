#pragma once

// Finding the service's sign-in page: the dashboard is a single-page application whose
// sign-in route lives under the same public path as its main script.

#include <chrono>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace corvane::auth {

inline constexpr std::chrono::seconds DISCOVERY_TIMEOUT{8};
inline constexpr std::array<std::string_view, 2> DASHBOARD_PROBE_PATHS{"/", "/dashboard/"};
inline constexpr std::string_view DEFAULT_SIGN_IN_PATH = "/dashboard/cli-auth";
// The longest front page read; a longer one counts as a failed fetch.
inline constexpr std::size_t MAX_DISCOVERY_PAGE_BYTES = std::size_t{1024} * 1024;

// The public path of the page's main script ("/static/" for src="/static/umi.js"):
// it must begin and end with "/". None when the page names no such script.
std::optional<std::string> find_dashboard_public_path(std::string_view page);

// The sign-in page's path on the service at `base_url`, found by fetching its front
// pages; DEFAULT_SIGN_IN_PATH when none names it. Never fails. Takes up to
// DISCOVERY_TIMEOUT per page; no thread waits for it.
runtime::Task<std::string> discover_sign_in_path(std::string base_url);

}  // namespace corvane::auth
