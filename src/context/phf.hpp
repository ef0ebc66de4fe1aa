#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "context/siphash13.hpp"

namespace corvane::context {

// One bucket's displacement of a hash-and-displace table.
struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The three numbers a key's hash gives a hash-and-displace table: the bucket
// selector g and the two mixing values f1, f2.
struct PhfHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr PhfHashes phf_hash(std::string_view key, std::uint64_t seed) {
  const Hash128 h = siphash13_128(0, seed, key);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

// The row in which a key's bucket, displaced by `d`, places it (wrapping 32-bit
// arithmetic, so the build tool and the look-up agree on every platform).
constexpr std::uint32_t phf_displace(const PhfHashes& h, DisplacementPair d, std::uint32_t rows) {
  return (d.d1 * h.f1 + d.d2 + h.f2) % rows;
}

// The only row that can hold `key`, or nothing for an empty table. The caller
// compares the row's key: there is no second probe.
constexpr std::optional<std::uint32_t> phf_row(std::string_view key, std::uint64_t seed,
                                               std::span<const DisplacementPair> displacements,
                                               std::uint32_t rows) {
  if (displacements.empty() || rows == 0) return std::nullopt;
  const PhfHashes h = phf_hash(key, seed);
  const DisplacementPair d = displacements[h.g % displacements.size()];
  return phf_displace(h, d, rows);
}

}  // namespace corvane::context
