#pragma once

#include <string_view>

#include "context/asset_set.hpp"

// Defined by the generated source of the corvane_context_assets library: the
// page's build output and the shell's injected script, packed at build time.
namespace corvane::context {

// The tables of the page's files (the document, its script bundle and style
// sheet, the logo and the images).
const AssetTables& compiled_in_asset_tables();

inline EmbeddedAssetSet compiled_in_assets() { return EmbeddedAssetSet(compiled_in_asset_tables()); }

// The script the shell injects into every page at document start. It is not one
// of the page's assets and no request path reaches it.
std::string_view injected_ipc_script();

}  // namespace corvane::context
