#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "access/access_manifest.hpp"
#include "access/access_table.hpp"
#include "core/result.hpp"
#include "context/app_config.hpp"
#include "context/asset_set.hpp"

namespace corvane::context {

inline constexpr std::size_t ICON_SIZE = 32;
inline constexpr std::size_t ICON_BYTES = ICON_SIZE * ICON_SIZE * 4;

// The logo as a 32 x 32 RGBA image (rows from the top, non-premultiplied), a
// constant rendered when the program is built.
std::span<const std::uint8_t, ICON_BYTES> default_window_icon();

// Everything the build decided, handed to the shell before it starts.
struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::span<const std::uint8_t, ICON_BYTES> default_window_icon = ::corvane::context::default_window_icon();
  std::unique_ptr<EmbeddedAssetSet> assets;
  access::AccessManifests access_manifests;
  access::ResolvedAccessTable access_table;
};

struct ContextError {
  enum class Kind {
    Thread,  // the context thread could not be started
    Build,   // making the context failed
  };
  Kind kind;
  std::string detail;

  // "unable to create thread with 8MiB stack", or the failure's own text.
  std::string text() const;
};

// Makes the context from constants and the given assets; no other input, no
// side effect.
Result<AppContext, ContextError> generate_app_context(EmbeddedAssetSet assets);

// The body of the context thread.
Result<AppContext, ContextError> run_context_builder(EmbeddedAssetSet assets);

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr int CONTEXT_FAILURE_EXIT_CODE = 101;

// Runs run_context_builder on a thread of its own with an 8 MiB stack and waits
// for it.
Result<AppContext, ContextError> build_app_context(EmbeddedAssetSet assets);

// build_app_context for the program's start: a failure writes one line to the
// standard error stream and ends the process (exit code 101 when making the
// context failed, a fatal error when its thread could not be started).
AppContext build_app_context_or_exit(EmbeddedAssetSet assets);

}  // namespace corvane::context
