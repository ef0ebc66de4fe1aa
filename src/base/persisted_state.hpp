#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/text_error.hpp"
#include "base/tray_state.hpp"
#include "json/read_error.hpp"

namespace corvane {

// The contents of state.json. Field order is the key order of the file.
struct PersistedState {
  std::string intended;                 // "running" or "stopped"; any other text is kept as stored
  std::optional<std::uint64_t> edge_id; // set by nothing; read and written back unchanged
  std::string base_url;                 // the service address the user chose; not validated
  std::optional<std::string> locale;    // "en" or "zh" when the page chose one; not validated

  bool operator==(const PersistedState&) const = default;
};

// Names the record in the reader's type error ("... expected struct PersistedState").
inline constexpr std::string_view expecting_persisted_state = "struct PersistedState";

// "https://" followed by the default service host, without port, path or trailing slash.
std::string default_base_url();

PersistedState default_persisted_state();

// Reads the bytes of state.json. Every rule violation rejects the whole file; the
// error text names the problem and its line and column.
Result<PersistedState, json::ReadError> read_persisted_state(std::string_view bytes);

// Why the record could not be written as JSON.
using SerializeError = TextError<struct SerializeErrorTag>;

// The file form: pretty JSON with two-space indentation, all four keys, no final
// line feed. Fails (with the writer's text) only for texts that are not valid UTF-8.
Result<std::string, SerializeError> write_persisted_state(const PersistedState& state);

// The most state.json may hold; a longer file counts as unreadable.
inline constexpr std::size_t STATE_FILE_MAX_BYTES = std::size_t{1} << 20;

// What a load found at state.json.
enum class StateFileFound {
  Record,      // a valid record, returned as read
  Missing,     // no file (or no data folder): the defaults
  Unreadable,  // something that cannot be read: the defaults
  Rejected,    // a file that is not a valid record: the defaults
};

struct LoadedState {
  PersistedState state;
  StateFileFound found = StateFileFound::Missing;
};

// Loads state.json; a missing, unreadable or invalid file gives the defaults, the
// last two with a "[state] " line on standard error. Unreadable includes anything but
// a regular file (a pipe is never waited on) and a file longer than
// STATE_FILE_MAX_BYTES. A link is followed only as os::read_own_file allows: one the
// user made in the data folder (mode 0700) to a regular file of theirs. Never writes
// the file.
LoadedState load_state_file();

// load_state_file's record alone.
PersistedState load_persisted_state();

// Replaces state.json atomically with `state` (where an own link leads, the file it
// leads to, so the link stays). Something there that cannot be read is never
// replaced: it may hold settings the user made, and defaults would lose them.
// Failures are reported on standard error only.
void save_persisted_state(const PersistedState& state);

// Load, change, save as one step. Every change of state.json in this process goes
// through here (or through save_persisted_state, which takes the same lock), so
// two threads that change different fields never lose each other's change.
// `change` runs under that lock: it must not load or save state.json itself.
void update_persisted_state(const std::function<void(PersistedState&)>& change);

// Sets `intended` to "running" or "stopped"; no file access.
void set_intended(PersistedState& state, Intent intent);

// Stores the intent in state.json (load, set_intended, save).
void persist_intent(Intent intent);

// The intent a stored `intended` text stands for: exactly "stopped" is Stopped,
// every other text Running.
Intent intent_from_intended(std::string_view intended);

}  // namespace corvane
