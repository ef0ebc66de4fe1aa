#pragma once

#include <webkit2/webkit2.h>

#include "context/asset_set.hpp"

namespace corvane::desktop {

// Serves corvane://localhost/… from the compiled-in assets on `context`. The asset
// set must outlive the web context.
void register_asset_scheme(WebKitWebContext* context, const context::EmbeddedAssetSet& assets);

}  // namespace corvane::desktop
