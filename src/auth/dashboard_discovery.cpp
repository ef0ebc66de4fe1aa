#include "auth/dashboard_discovery.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "url/url.hpp"

namespace corvane::auth {

namespace {

// Pages are decoded the way a browser would read them: every ill-formed sequence
// becomes U+FFFD (one per maximal invalid subpart), the rest is kept as it is.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t seen = 1;
    bool complete = true;
    for (std::size_t k = 0; k < need; ++k) {
      if (i + seen >= bytes.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[i + seen]);
      if (next < low || next > high) {
        complete = false;
        break;
      }
      low = 0x80;
      high = 0xBF;
      ++seen;
    }
    if (complete) {
      out.append(bytes.substr(i, seen));
    } else {
      out += REPLACEMENT;
    }
    i += seen;
  }
  return out;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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
    if (auto public_path = find_dashboard_public_path(utf8_lossy(*body))) {
      return *public_path + "cli-auth";
    }
  }
  return std::string(DEFAULT_SIGN_IN_PATH);
}

}  // namespace corvane::auth
