#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/phf.hpp"

namespace corvane::context {

// One compiled-in file: its path with a leading "/" and its brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// A content-security-policy source expression ("'sha256-…'").
struct CspSourceHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view text;

  friend bool operator==(const CspSourceHash&, const CspSourceHash&) = default;
};

// The digests stored for one page.
struct PageHashes {
  std::string_view key;
  std::span<const CspSourceHash> hashes;
};

// A hash-and-displace table over constant rows: one hash and one key comparison
// find a key or prove it absent.
template <class Row>
struct PhfTable {
  std::span<const DisplacementPair> displacements;
  std::span<const Row> rows;
  std::uint64_t seed = 0;

  const Row* find(std::string_view key) const {
    const auto row = phf_row(key, seed, displacements, static_cast<std::uint32_t>(rows.size()));
    if (!row) return nullptr;
    const Row& candidate = rows[*row];
    return candidate.key == key ? &candidate : nullptr;
  }
};

// The constant tables that the asset packer generates.
struct AssetTables {
  PhfTable<AssetEntry> entries;
  std::span<const CspSourceHash> global_hashes;
  PhfTable<PageHashes> page_hashes;
};

// The compiled-in web assets. It only refers to constant tables, so copies are
// cheap and every operation may run on any thread without a lock.
class EmbeddedAssetSet {
 public:
  explicit EmbeddedAssetSet(const AssetTables& tables) : m_tables(tables) {}

  // The uncompressed bytes of the file at `path` (a key such as "/index.html",
  // compared byte for byte), in a fresh buffer; nothing for a path that is not a
  // key or whose data does not decode.
  std::optional<std::vector<std::uint8_t>> find_asset(std::string_view path) const;

  // Every entry, in table order.
  std::span<const AssetEntry> list_assets() const { return m_tables.entries.rows; }

  // The global digests followed by those stored for `page_path`.
  std::vector<CspSourceHash> digests_for_page(std::string_view page_path) const;

 private:
  AssetTables m_tables;
};

// The file the shell serves for a requested path, with the key it was found under.
struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// How the shell maps a request path to a file: one trailing and one leading "/"
// are removed, an empty path means "index.html"; then the key, the key with
// ".html", the key with "/index.html" and at last "/index.html" are tried, so
// every unknown path shows the page. Nothing only when even the page is missing.
std::optional<ResolvedAsset> resolve_page_asset(const EmbeddedAssetSet& assets, std::string_view request_path);

// Decodes a brotli stream; nothing when it is corrupt or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed);

}  // namespace corvane::context
