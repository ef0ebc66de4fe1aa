/*
 * Decodes the brotli-compressed compiled-in files and maps request paths to them. find_asset looks
 * a path up in the perfect-hash entry table and decompresses its entry on every call.
 * digests_for_page joins the global CSP hashes with those of one page. resolve_page_asset tries a
 * fixed series of keys, so an unknown path falls back to "/index.html".
 */
#include "context/asset_set.hpp"

#include <brotli/decode.h>

#include <memory>

namespace corvane::context {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  // The first guess is four times the input plus 256 bytes; a 1000-byte entry starts with 4256.
  // The buffer doubles each time the decoder asks for more output.
  out.resize(compressed.size() * 4 + 256);
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  std::size_t written = 0;
  for (;;) {
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder moves next_out forward and lowers avail_out, so the count written is worked out
    // from the space left. After a resize, the next pass resumes at that offset.
    written = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the packer wrote.
        if (avail_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSet::find_asset(std::string_view path) const {
  const AssetEntry* entry = m_tables.entries.find(path);
  if (entry == nullptr) return std::nullopt;
  return brotli_decode(entry->data);
}

std::vector<CspSourceHash> EmbeddedAssetSet::digests_for_page(std::string_view page_path) const {
  std::vector<CspSourceHash> out(m_tables.global_hashes.begin(), m_tables.global_hashes.end());
  if (const PageHashes* page = m_tables.page_hashes.find(page_path)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

std::optional<ResolvedAsset> resolve_page_asset(const EmbeddedAssetSet& assets, std::string_view request_path) {
  std::string_view path = request_path;
  // Only one slash is removed at each end. For example, "/about/" becomes "about" and tries
  // "/about", "/about.html", "/about/index.html" and then "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  const std::string key = "/" + std::string(path);
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = assets.find_asset(candidate)) return ResolvedAsset{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace corvane::context
