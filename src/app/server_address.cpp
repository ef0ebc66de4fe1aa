/*
 * Trims Unicode White_Space and trailing slashes from a server address, then parses that
 * normalised text, so the address that is checked is the same one that is returned and stored.
 */
#include "app/server_address.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "url/base_address.hpp"
#include "url/url.hpp"

namespace corvane::app {

std::string normalise_server_address(std::string_view raw) {
  return std::string(url::without_trailing_slashes(trim_unicode_whitespace(raw)));
}

Result<std::string, AddressRejection> validate_server_address(std::string_view raw) {
  std::string address = normalise_server_address(raw);
  auto parsed = url::parse(address);
  if (!parsed) return AddressRejection::with(fmt::format("无效的服务器地址：{}", parsed.error().text()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return AddressRejection::with("服务器地址必须以 http:// 或 https:// 开头");
  }
  if (!parsed->has_host() || parsed->hostname().empty()) return AddressRejection::with("服务器地址缺少主机名");
  return address;
}

}  // namespace corvane::app
