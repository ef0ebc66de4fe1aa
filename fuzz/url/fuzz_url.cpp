// Parse, serialise, parse again: the second parse must give the same text, and
// the setters must keep a URL that parses back to itself. The host step alone must
// give ASCII that it maps to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check_round_trip(const corvane::url::Url& url) {
  const std::string href = url.href();
  auto again = corvane::url::parse(href);
  if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the URL; the rest, when present, is a relative reference
  // or a value for the setters.
  const std::size_t split = input.find('\n');
  const std::string_view first = input.substr(0, split);
  const std::string_view rest = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  if (auto host = corvane::url::parse_host(first)) {
    for (char c : *host) {
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    auto again = corvane::url::parse_host(*host);
    if (!again || *again != *host) std::abort();
  }

  auto url = corvane::url::parse(first);
  if (!url) return 0;
  check_round_trip(*url);
  (void)url->origin();
  (void)corvane::url::form_urlencoded_parse(url->search());

  if (auto relative = corvane::url::parse(rest, *url)) check_round_trip(*relative);

  auto edited = *url;
  edited.set_pathname(rest);
  edited.set_search(rest);
  edited.set_hash(rest);
  check_round_trip(edited);
  return 0;
}
