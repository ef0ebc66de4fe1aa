/*
 * Turns an EdgeConfig into the agent's YAML document and keeps that file on disk. Rendering builds
 * a fixed tree of mappings and hands it to the YAML emitter. Writing renders first and then
 * replaces the file in one step, readable by its owner only. Removal deletes the file and any
 * temporary copies a killed writer left behind, and derive_manager_addr builds the manager address
 * from a service URL.
 */
#include "edge_supervisor/edge_config.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/build_config.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "edge_supervisor/yaml_emitter.hpp"
#include "core/utf8.hpp"
#include "os/os.hpp"
#include "url/url.hpp"

namespace corvane::edge {
namespace {

// The path as UTF-8 text; parts that are not valid UTF-8 become U+FFFD. Through
// u8string, since a native path is UTF-16 on Windows (on Linux the bytes pass as
// they are).
std::string path_text(const std::filesystem::path& path) {
  // Invalid sequences are replaced rather than rejected, so an odd log path never makes the render
  // fail.
  const std::u8string bytes = path.u8string();
  return corvane::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

yaml::Node text(std::string value) { return yaml::Node(std::move(value)); }
yaml::Node flag(bool value) { return yaml::Node(value); }
yaml::Node number(std::int64_t value) { return yaml::Node(value); }
yaml::Node map(yaml::Mapping entries) { return yaml::Node(std::move(entries)); }

}  // namespace

Result<std::string, ConfigError> render_edge_config(const EdgeConfig& config) {
  // The log level, size limit and roll count are fixed; only the address, the keys, the TLS flags
  // and the log path come from `config`.
  const yaml::Mapping document = {
      {"manager",
       map({
           {"dial", map({
                        {"addrs", yaml::Node(yaml::Sequence{text(config.manager_addr)})},
                        {"network", text("tcp")},
                        {"tls", map({
                                    {"enable", flag(config.tls_enable)},
                                    {"insecure_skip_verify", flag(config.insecure_skip_verify)},
                                })},
                    })},
           {"auth", map({
                        {"access_key", text(config.access_key)},
                        {"secret_key", text(config.secret_key)},
                    })},
       })},
      {"log", map({
                  {"level", text("info")},
                  {"file", text(path_text(config.log_file))},
                  {"maxsize", number(100)},
                  {"maxrolls", number(10)},
              })},
  };
  auto rendered = yaml::emit(document);
  // An emitter failure becomes a yaml ConfigError that carries the emitter's own text.
  if (!rendered) return ConfigError::yaml(rendered.error().text());
  return std::move(*rendered);
}

Result<void, ConfigError> write_edge_config(const std::filesystem::path& path, const EdgeConfig& config) {
  if (path.has_parent_path()) {
    if (auto made = os::create_private_folders(path.parent_path()); !made) {
      return ConfigError::io(os::error_text(made.error()));
    }
  }
  // Rendering happens only after the folder exists, and writing only once rendering succeeded, so
  // a failed render leaves any existing file untouched.
  auto rendered = render_edge_config(config);
  if (!rendered) return rendered.error();
  auto written = os::write_file_atomic(path, *rendered, os::FileMode::OwnerOnly);
  if (!written) return ConfigError::io(os::error_text(written.error()));
  return {};
}

void remove_edge_config_copies(const std::filesystem::path& path) {
  if (auto removed = os::remove_temporary_copies(path); !removed) {
    append_debug_log("edge config: temporary copies of {} could not all be removed: {}",
                     outside_text(path.string()), os::error_text(removed.error()));
  }
}

void remove_edge_config(const std::filesystem::path& path) {
  std::error_code ec;
  // remove returns false with no error code when the file is not there, so a missing file is not
  // logged; only a real failure is.
  if (!std::filesystem::remove(path, ec) && ec) {
    append_debug_log("edge config: {} could not be removed: {}", outside_text(path.string()), os::error_text(ec));
  }
  // The copies are cleared even when the file itself could not be removed.
  remove_edge_config_copies(path);
}

std::string derive_manager_addr(std::string_view base_url) {
  auto parsed = url::parse(base_url);
  // A URL whose host parses to an empty name falls through as well; a URL with host h gives
  // "h:30012".
  if (parsed && parsed->has_host() && !parsed->hostname().empty()) {
    return fmt::format("{}:{}", parsed->hostname(), DEFAULT_MANAGER_PORT);
  }
  return fmt::format("{}:{}", build::DEFAULT_SERVICE_HOST, DEFAULT_MANAGER_PORT);
}

std::string config_error_text(const ConfigError& error) { return error.text(); }

}  // namespace corvane::edge
