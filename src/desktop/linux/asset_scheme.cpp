/*
 * Registers a custom URI scheme on a WebKit web context whose handler answers each request from an
 * embedded asset set. The handler accepts only local page URLs, percent-decodes the path, resolves
 * it to an asset and streams its bytes back with a content type chosen from the asset's key; each
 * failure along the way finishes the request with a GIO error instead. The asset set is reached
 * through the handler's data pointer, with no destroy callback.
 */
#include "desktop/linux/asset_scheme.hpp"

#include <string>

#include <gio/gio.h>

#include "os/linux/glib_ptr.hpp"
#include "shell/page_origin.hpp"

namespace corvane::desktop {
namespace {

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  const os::glib_error error(g_error_new_literal(G_IO_ERROR, code, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const context::EmbeddedAssetSet*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Any URL that is not the local page origin is refused before its path is read.
  if (uri == nullptr || !shell::is_local_page_url(uri)) {
    fail(request, G_IO_ERROR_NOT_FOUND, "only corvane://localhost is served");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const auto path = shell::percent_decode_path(raw_path ? raw_path : "");
  if (!path) {
    fail(request, G_IO_ERROR_INVALID_ARGUMENT, "malformed request path");
    return;
  }
  auto asset = context::resolve_page_asset(assets, *path);
  if (!asset) {
    fail(request, G_IO_ERROR_NOT_FOUND, "no such asset");
    return;
  }
  // The size is read before the move below empties asset->bytes.
  const auto size = static_cast<gint64>(asset->bytes.size());
  // The bytes move into a heap vector that the GBytes deletes through its free function when its
  // last reference goes, so the memory stream and response can outlive this call.
  auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
  const os::glib_bytes bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
  const os::glib_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const os::glib_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string type(shell::content_type_for(asset->key));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const context::EmbeddedAssetSet& assets) {
  const std::string scheme(shell::LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<context::EmbeddedAssetSet*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // The page loads its module script with CORS and counts as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvane::desktop
