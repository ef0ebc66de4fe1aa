/*
 * Decides what counts as the local origin, decodes request paths and picks a Content-Type by
 * extension; each function only inspects its input.
 */
#include "shell/page_origin.hpp"

#include <array>
#include <utility>

namespace corvane::shell {

bool is_local_page_url(std::string_view url) {
  if (!url.starts_with(LOCAL_ORIGIN)) {
    return false;
  }
  const auto rest = url.substr(LOCAL_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    // An escape needs two characters after the percent sign: "%4" at the end gives nothing.
    if (i + 2 >= path.size()) {
      return std::nullopt;
    }
    const int hi = hex_value(path[i + 1]);
    const int lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    // For "%41", hi is 4 and lo is 1, so 4 * 16 + 1 = 65, the letter A.
    const char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') {
      return std::nullopt;
    }
    out.push_back(decoded);
    i += 2;
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // Only a dot after the last slash starts an extension, so "v1.2/app" has none; matching is
  // case-sensitive, so ".PNG" is served as octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = key.substr(dot);
    for (const auto& [suffix, type] : TYPES) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace corvane::shell
