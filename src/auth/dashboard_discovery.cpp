#include "auth/dashboard_discovery.hpp"

#include "core/utf8.hpp"
#include "os/http.hpp"
#include "url/base_address.hpp"
#include "url/url.hpp"

namespace corvane::auth {

namespace {

// The body of a successful GET, or none for any failure. A plain request: the
// certificate verified against the system's roots, no credentials of ours, at most
// 10 redirects and only to web addresses; a page past the bound is never read to its
// end and counts as a failure.
runtime::Task<std::optional<std::string>> fetch(std::string address) {
  os::HttpRequest request;
  request.url = address;
  request.time_limit = DISCOVERY_TIMEOUT;
  request.body_limit = MAX_DISCOVERY_PAGE_BYTES;
  request.max_redirects = 10;
  auto reply = co_await os::async_send_http(std::move(request), boost::asio::use_awaitable);
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
  co_return std::move(reply->body);
}

}  // namespace

std::optional<std::string> find_dashboard_public_path(std::string_view page) {
  std::size_t script_end = page.find("umi.js\"");
  if (script_end == std::string_view::npos) script_end = page.find("umi.js'");
  if (script_end == std::string_view::npos) return std::nullopt;

  const std::string_view before = page.substr(0, script_end);
  std::size_t attribute = before.rfind("src=\"");
  if (attribute == std::string_view::npos) attribute = before.rfind("src='");
  if (attribute == std::string_view::npos) return std::nullopt;

  const std::string_view path = before.substr(attribute + 5);
  if (path.empty() || path.front() != '/' || path.back() != '/') return std::nullopt;
  return std::string(path);
}

runtime::Task<std::string> discover_sign_in_path(std::string base_url) {
  const std::string_view trimmed = url::without_trailing_slashes(base_url);
  for (std::string_view probe : DASHBOARD_PROBE_PATHS) {
    std::string address(trimmed);
    address += probe;
    // The address goes out as a browser would send it (host in IDNA form, path
    // percent-encoded); text that is no http(s) URL is not fetched at all.
    auto parsed = url::parse(address);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) continue;
    auto body = co_await fetch(parsed->href());
    if (!body) continue;
    // Read as a browser would: every ill-formed part becomes U+FFFD.
    if (auto public_path = find_dashboard_public_path(corvane::to_valid_utf8(*body))) {
      co_return *public_path + "cli-auth";
    }
  }
  co_return std::string(DEFAULT_SIGN_IN_PATH);
}

}  // namespace corvane::auth
