/*
 * Assembles the AppContext from compiled-in constants and the given asset set, and ends the
 * process when that fails. build_app_context_or_exit calls build_app_context. That function runs
 * run_context_builder, and so generate_app_context, on a thread with CONTEXT_THREAD_STACK bytes of
 * stack and hands back its result. Failures come back as a ContextError: Thread when the thread
 * could not be started, Build for everything else.
 */
#include "context/app_context.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <new>
#include <optional>

#include "base/build_config.hpp"
#include "base/debug_log.hpp"
#include "core/diagnostics.hpp"
#include "os/os.hpp"
#include "url/url.hpp"

namespace corvane::context {

namespace {

constexpr std::string_view THREAD_FAILURE = "unable to create thread with 8MiB stack";

// The page's development server, a build setting.
#ifndef CORVANE_DEV_URL
#define CORVANE_DEV_URL "http://localhost:5173"
#endif
// The address is set at build time through CORVANE_DEV_URL. It is parsed below at run time, so a
// malformed setting becomes a Build error.
constexpr std::string_view DEV_URL = CORVANE_DEV_URL;

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Corvane";
  config.version = build::VERSION;
  config.identifier = build::APP_IDENTIFIER;
  config.windows.push_back(popup_window_config());
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  return config;
}

ContextError build_error(std::string detail) { return ContextError{ContextError::Kind::Build, std::move(detail)}; }

}  // namespace

std::string ContextError::text() const {
  // A Thread error gives the fixed message and keeps the operating system's text in detail, which
  // build_app_context_or_exit prints beside it. A Build error's text is its detail alone.
  if (kind == Kind::Thread) return std::string(THREAD_FAILURE);
  return detail;
}

Result<AppContext, ContextError> generate_app_context(EmbeddedAssetSet assets) {
  try {
    AppContext context;
    context.config = make_app_config();
    auto dev_url = url::parse(DEV_URL);
    if (!dev_url) {
      return build_error(fmt::format("invalid development server address \"{}\": {}", DEV_URL, dev_url.error().text()));
    }
    context.config.dev_url = dev_url->href();

    // build::VERSION must be a valid semantic version; otherwise creating the context fails with
    // the SemVerError text, such as invalid semantic version "1.0".
    auto version = parse_semver(context.config.version);
    if (!version) return build_error(version.error().text());
    context.package_info = PackageInfo{.name = context.config.product_name,
                                       .version = *version,
                                       .authors = "you",
                                       .description = "Tray client for the Corvane connectivity service",
                                       .package_name = "corvane"};

    context.default_window_icon = default_window_icon();
    context.assets = std::make_unique<EmbeddedAssetSet>(std::move(assets));
    context.access_manifests = access::builtin_access_manifests();
    // The table is resolved from the manifests stored just above, so those must be set first. A
    // resolution failure becomes a Build error that carries the table's own text.
    auto table = access::resolve_access_table(context.access_manifests);
    if (!table) return build_error(table.error().text());
    context.access_table = std::move(*table);
    return context;
  } catch (const std::bad_alloc&) {
    return build_error("out of memory");
  }
}

Result<AppContext, ContextError> run_context_builder(EmbeddedAssetSet assets) {
  return generate_app_context(std::move(assets));
}

Result<AppContext, ContextError> build_app_context(EmbeddedAssetSet assets) {
  // The thread writes this value and it is read after the start call returns. It stays empty if
  // the builder threw, which yields the "ended without a context" error.
  std::optional<Result<AppContext, ContextError>> outcome;
  auto started = os::run_on_thread_with_stack(CONTEXT_THREAD_STACK, [&] {
    try {
      outcome.emplace(run_context_builder(std::move(assets)));
    } catch (...) {
      // Nothing may escape the thread; the starter reports the failure.
      outcome.reset();
    }
  });
  if (!started) return ContextError{ContextError::Kind::Thread, os::error_text(started.error())};
  if (!outcome) return build_error("the context thread ended without a context");
  return std::move(*outcome);
}

AppContext build_app_context_or_exit(EmbeddedAssetSet assets) {
  auto context = build_app_context(std::move(assets));
  if (context) return std::move(*context);
  const ContextError& error = context.error();
  if (error.kind == ContextError::Kind::Thread) {
    // A Thread error goes to fatal as "text (detail)". A Build error prints a diagnostic line and
    // exits with the same code, 101.
    fatal(fmt::format("{} ({})", error.text(), error.detail), CONTEXT_FAILURE_EXIT_CODE);
  }
  diagnostic("the generated context failed during its creation: {}", error.text());
  std::exit(CONTEXT_FAILURE_EXIT_CODE);
}

}  // namespace corvane::context
