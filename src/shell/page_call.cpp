/*
 * Turns page-call text into a PageCall and an answer back into reply text, and builds the key and
 * the script that carries it. Decoding checks size, then depth while parsing, then the key, and
 * only then reads cmd and args.
 */
#include "shell/page_call.hpp"

#include <fmt/format.h>

#include "core/constant_time.hpp"

namespace corvane::shell {

Result<PageCall, std::string> decode_page_call(std::string_view text, std::string_view key) {
  const auto malformed = [] { return Result<PageCall, std::string>(boost::system::in_place_error, MALFORMED_PAGE_CALL); };
  if (text.size() > PAGE_CALL_MAX_BYTES) return malformed();

  // nlohmann's parser keeps its nesting on the heap; the callback only has to stop
  // a value past the depth from being built (its `depth` counts the enclosing
  // containers, so the envelope starts at 0).
  bool too_deep = false;
  const Json::parser_callback_t limit_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= PAGE_CALL_MAX_DEPTH) {
      too_deep = true;
      return false;
    }
    return true;
  };
  Json message = Json::parse(text.begin(), text.end(), limit_depth, false);
  // Dropping a too-deep container can still leave a well-formed value, so the flag is checked on
  // its own; with exceptions off, bad syntax gives a discarded value.
  if (too_deep || message.is_discarded() || !message.is_object()) return malformed();

  const auto sent_key = message.find("key");
  // No call passes while the expected key is empty, so an unset key never matches an empty or
  // absent one.
  if (key.empty() || sent_key == message.end() || !sent_key->is_string() ||
      !same_page_call_key(sent_key->get_ref<const std::string&>(), key)) {
    return Result<PageCall, std::string>(boost::system::in_place_error, PAGE_CALL_REFUSED);
  }

  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return malformed();
  PageCall call;
  call.command = std::move(cmd->get_ref<std::string&>());
  // Absent or null args become an empty object; any other value, an array or a number too, is kept
  // as sent.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    call.args = std::move(*args);
  } else {
    call.args = Json::object();
  }
  return call;
}

std::string encode_page_reply(const InvokeResult& result) {
  if (result) return "{\"ok\":true,\"value\":" + dump_json(*result) + "}";
  // The error text goes through Json, so quotes and control characters in it are escaped into a
  // valid string literal.
  return "{\"ok\":false,\"error\":" + dump_json(Json(result.error())) + "}";
}

std::string page_call_key_from(std::span<const std::byte> random) {
  std::string key;
  key.reserve(random.size() * 2);
  // Two lowercase hex digits per byte, so 16 bytes give a 32-character key.
  for (const std::byte b : random) key += fmt::format("{:02x}", static_cast<unsigned>(b));
  return key;
}

bool same_page_call_key(std::string_view a, std::string_view b) { return constant_time_equal(a, b); }

std::string wrap_injected_script(std::string_view script, std::string_view key, bool intercept_links) {
  // Doubled braces are literal braces for fmt; the key is written as a JSON string, which
  // JavaScript reads as a string literal.
  return fmt::format("(function (__corvaneInterceptLinks, __corvaneKey) {{\n{}\n}})({}, {});\n", script,
                     intercept_links ? "true" : "false", dump_json(Json(std::string(key))));
}

}  // namespace corvane::shell
