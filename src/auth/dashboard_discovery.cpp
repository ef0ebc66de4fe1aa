#include "auth/dashboard_discovery.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/utf8.hpp"
#include "url/url.hpp"

namespace corvane::auth {

namespace {

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t length = size * count;
  // Returning less than was given ends the transfer as failed: a page past the
  // bound is never read to its end, however long it is.
  if (length > MAX_DISCOVERY_PAGE_BYTES - body->size()) return 0;
  body->append(data, length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One plain client for the whole discovery: certificates verified against the system's
// roots, no credentials of ours, at most 10 redirects and only to web addresses.
std::unique_ptr<CURL, CurlDeleter> make_client() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return nullptr;
  CURL* c = curl.get();
  const bool ok =
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::chrono::milliseconds(DISCOVERY_TIMEOUT).count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body) == CURLE_OK;
  if (!ok) return nullptr;
  return curl;
}

// The body of a successful GET, or none for any failure.
std::optional<std::string> fetch(CURL* curl, const std::string& address) {
  std::string body;
  if (curl_easy_setopt(curl, CURLOPT_URL, address.c_str()) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) != CURLE_OK) {
    return std::nullopt;
  }
  if (curl_easy_perform(curl) != CURLE_OK) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
  if (status < 200 || status > 299) return std::nullopt;
  return body;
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

std::string discover_sign_in_path(std::string_view base_url) {
  auto client = make_client();
  if (!client) return std::string(DEFAULT_SIGN_IN_PATH);

  std::string_view trimmed = base_url;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);

  for (std::string_view probe : DASHBOARD_PROBE_PATHS) {
    std::string address(trimmed);
    address += probe;
    // The address goes out as a browser would send it (host in IDNA form, path
    // percent-encoded); text that is no http(s) URL is not fetched at all.
    auto parsed = url::parse(address);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) continue;
    auto body = fetch(client.get(), parsed->href());
    if (!body) continue;
    // Read as a browser would: every ill-formed part becomes U+FFFD.
    if (auto public_path = find_dashboard_public_path(corvane::to_valid_utf8(*body))) {
      return *public_path + "cli-auth";
    }
  }
  return std::string(DEFAULT_SIGN_IN_PATH);
}

}  // namespace corvane::auth
