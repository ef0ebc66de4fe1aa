#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// The origin of the pages the shell serves from the compiled-in assets.
inline constexpr std::string_view LOCAL_SCHEME = "corvane";
inline constexpr std::string_view LOCAL_ORIGIN = "corvane://localhost";

// Whether `url` is a page of the local origin: exactly "corvane://localhost" or that
// followed by a path, query or fragment; "corvane://localhost.example/" and
// "corvane://localhost@x/" are not.
bool is_local_page_url(std::string_view url);

// The request path with %XX escapes decoded; nothing for a malformed escape or one
// that decodes to a NUL byte.
std::optional<std::string> percent_decode_path(std::string_view path);

// The Content-Type to serve a compiled-in file under, by the extension of its key.
std::string_view content_type_for(std::string_view key);

}  // namespace corvane::shell
