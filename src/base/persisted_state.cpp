#include "base/persisted_state.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/build_config.hpp"
#include "base/debug_log.hpp"
#include "base/folders.hpp"
#include "base/outside_text.hpp"
#include "core/diagnostics.hpp"
#include "json/record_reader.hpp"
#include "os/files.hpp"
#include "os/os.hpp"

namespace corvane {

namespace {

using json::Document;
using json::FieldSpec;
using json::Node;
using json::Presence;
using json::ReadError;

Result<std::optional<std::uint64_t>, ReadError> read_edge_id(const Document& doc, const Node& value) {
  return json::read_nullable(doc, value, json::read_u64);
}

Result<std::optional<std::string>, ReadError> read_locale(const Document& doc, const Node& value) {
  return json::read_nullable(doc, value, json::read_string);
}

constexpr FieldSpec<PersistedState> kFields[] = {
    json::field<PersistedState, &PersistedState::intended, json::read_string>("intended", Presence::Defaulted),
    json::field<PersistedState, &PersistedState::edge_id, read_edge_id>("edge_id", Presence::Defaulted),
    json::field<PersistedState, &PersistedState::base_url, json::read_string>("base_url", Presence::Defaulted),
    json::field<PersistedState, &PersistedState::locale, read_locale>("locale", Presence::Defaulted),
};

constexpr json::RecordSpec<PersistedState> kSpec{expecting_persisted_state, "struct PersistedState with 4 elements",
                                                 kFields};

// Serialises every load-change-save of state.json inside the process.
std::mutex& state_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string file_error_text(const std::error_code& ec) {
  return ec == os::FileRefusal::TooLarge ? "larger than 1 MiB" : os::error_text(ec);
}

std::string json_string(const std::string& text) {
  // Strict: a text that is not valid UTF-8 cannot be written as JSON; the caller
  // reports it instead of storing a replacement the user never chose.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

void save_unlocked(const PersistedState& state) {
  const auto path = state_file_path();
  if (!path) return;
  const auto report_write_failure = [&](const std::string& why) {
    print_error_line(fmt::format("[state] write {} failed: {}", outside_text(path->string()), why));
  };
  // What a load could not read was loaded as the defaults; writing now would put them
  // in place of whatever the user keeps there. Looked at before the folder is
  // narrowed, so the save judges a link as the load before it did.
  if (auto present = os::read_own_file(*path, STATE_FILE_MAX_BYTES); !present && !os::is_not_found(present.error())) {
    return report_write_failure("the file there could not be read, so it is left as it is (" +
                                file_error_text(present.error()) + ")");
  }
  const auto folder = path->parent_path();
  // The folder also holds the edge's secret key: only the user may enter it.
  if (auto made = os::create_private_folders(folder); !made) {
    print_error_line(
        fmt::format("[state] mkdir {} failed: {}", outside_text(folder.string()), os::error_text(made.error())));
    return;
  }
  auto bytes = write_persisted_state(state);
  if (!bytes) {
    print_error_line(fmt::format("[state] serialize failed: {}", outside_text(bytes.error().text())));
    return;
  }
  // Where a link of the user's own leads, that file is replaced and the link stays.
  auto target = os::own_file_location(*path);
  if (!target) return report_write_failure(file_error_text(target.error()));
  // Written through a temporary file and a rename: a crash or a full disk leaves the
  // old file whole instead of a torn one that the next load would turn into defaults.
  if (auto written = os::write_file_atomic(*target, *bytes, os::FileMode::Normal); !written) {
    report_write_failure(os::error_text(written.error()));
  }
}

}  // namespace

std::string default_base_url() { return std::string("https://") + build::DEFAULT_SERVICE_HOST; }

PersistedState default_persisted_state() {
  return PersistedState{"running", std::nullopt, default_base_url(), std::nullopt};
}

Result<PersistedState, json::ReadError> read_persisted_state(std::string_view bytes) {
  return json::read_document(bytes, [](const Document& doc) {
    return json::read_record(doc, doc.root(), kSpec, default_persisted_state());
  });
}

Result<std::string, SerializeError> write_persisted_state(const PersistedState& state) {
  try {
    std::string out = "{\n  \"intended\": ";
    out += json_string(state.intended);
    out += ",\n  \"edge_id\": ";
    out += state.edge_id ? std::to_string(*state.edge_id) : "null";
    out += ",\n  \"base_url\": ";
    out += json_string(state.base_url);
    out += ",\n  \"locale\": ";
    out += state.locale ? json_string(*state.locale) : "null";
    out += "\n}";
    return out;
  } catch (const nlohmann::json::exception& e) {
    return SerializeError::with(e.what());
  }
}

LoadedState load_state_file() {
  const auto path = state_file_path();
  if (!path) return {default_persisted_state(), StateFileFound::Missing};
  // Only a regular file of a bounded size: a link to a device or a pipe in its place
  // must neither fill the memory nor stall the start.
  auto bytes = os::read_own_file(*path, STATE_FILE_MAX_BYTES);
  if (!bytes) {
    if (os::is_not_found(bytes.error())) return {default_persisted_state(), StateFileFound::Missing};
    print_error_line(fmt::format("[state] failed to read {}: {}; using defaults", outside_text(path->string()),
                                 file_error_text(bytes.error())));
    return {default_persisted_state(), StateFileFound::Unreadable};
  }
  auto state = read_persisted_state(*bytes);
  if (!state) {
    print_error_line(
        fmt::format("[state] failed to parse {}: {}; using defaults", outside_text(path->string()),
                    outside_text(state.error().text())));
    return {default_persisted_state(), StateFileFound::Rejected};
  }
  return {std::move(*state), StateFileFound::Record};
}

PersistedState load_persisted_state() { return load_state_file().state; }

void save_persisted_state(const PersistedState& state) {
  std::lock_guard lock(state_file_mutex());
  save_unlocked(state);
}

void update_persisted_state(const std::function<void(PersistedState&)>& change) {
  std::lock_guard lock(state_file_mutex());
  PersistedState state = load_persisted_state();
  change(state);
  save_unlocked(state);
}

void set_intended(PersistedState& state, Intent intent) {
  state.intended = intent == Intent::Running ? "running" : "stopped";
}

void persist_intent(Intent intent) {
  update_persisted_state([intent](PersistedState& state) { set_intended(state, intent); });
}

Intent intent_from_intended(std::string_view intended) {
  return intended == "stopped" ? Intent::Stopped : Intent::Running;
}

}  // namespace corvane
