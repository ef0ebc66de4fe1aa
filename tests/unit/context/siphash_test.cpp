/*
 * Checks the 128-bit keyed hash against fixed outputs, and checks how the perfect-hash helpers
 * take it apart. hex_of prints a Hash128 in the byte order the published vectors use, and
 * counting_bytes builds their messages 00, 01, and so on. The last test ties phf_hash(text, seed)
 * to siphash13_128 with keys 0 and seed, so a change to either one must keep the other in step.
 */
#include "context/siphash13.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "context/phf.hpp"

namespace corvane::context {
namespace {

// The 128-bit output as bytes: each word in little-endian order, first word first.
std::string hex_of(const Hash128& h) {
  std::string out;
  for (std::uint64_t word : {h.first, h.second}) {
    for (int i = 0; i < 8; ++i) {
      char buffer[3];
      // Byte i of the word is shifted to the bottom and printed, so the least significant byte
      // comes first: 0x0706050403020100 prints as 0001020304050607.
      std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>((word >> (8 * i)) & 0xff));
      out += buffer;
    }
  }
  return out;
}

std::string counting_bytes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(i);
  return out;
}

// Read as little-endian words, these give the key bytes 00 to 0f in order, with 00..07 in K0 and
// 08..0f in K1.
constexpr std::uint64_t REFERENCE_K0 = 0x0706050403020100ULL;
constexpr std::uint64_t REFERENCE_K1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, MatchesTheReferenceVectorsOfTheTwoFourVariant) {
  // Key 00..0f, message 00..(n-1), from the designers' published 128-bit vectors.
  EXPECT_EQ(hex_of(siphash_128<2, 4>(REFERENCE_K0, REFERENCE_K1, counting_bytes(0))),
            "a3817f04ba25a8e66df67214c7550293");
  EXPECT_EQ(hex_of(siphash_128<2, 4>(REFERENCE_K0, REFERENCE_K1, counting_bytes(1))),
            "da87c1d86b99af44347659119b22fc45");
}

TEST(SipHash, OneThreeVariantMatchesAnIndependentImplementation) {
  // Values from OpenSSL's SIPHASH MAC with c-rounds 1, d-rounds 3 and a 16-byte output.
  struct Case {
    std::uint64_t k0, k1;
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {REFERENCE_K0, REFERENCE_K1, "", "e77ebcb22788a5befd62db6add303001"},
      {REFERENCE_K0, REFERENCE_K1, "/index.html", "bd243a7715f3d48ac5f6c4e8044744b9"},
      {0, 0x0123456789abcdefULL, "", "0fa01f423a9843060593580e157be669"},
      {0, 0x0123456789abcdefULL, "/index.html", "6f64ce39a2ec0b1fb664c9ddd8a7d150"},
      {0, 0x0123456789abcdefULL, "/assets/index-KIZl6_HG.js", "7168fb272061756a767f4ce35704a747"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex_of(siphash13_128(c.k0, c.k1, c.message)), c.expected) << c.message;
  }
}

TEST(Phf, SplitsTheHashIntoSelectorAndMixers) {
  const Hash128 h = siphash13_128(0, 42, "/index.html");
  const PhfHashes p = phf_hash("/index.html", 42);
  EXPECT_EQ(p.g, static_cast<std::uint32_t>(h.first >> 32));
  EXPECT_EQ(p.f1, static_cast<std::uint32_t>(h.first));
  EXPECT_EQ(p.f2, static_cast<std::uint32_t>(h.second));
  // The displacement wraps in 32 bits before the modulo.
  const PhfHashes big{0, 0xffffffffu, 0xffffffffu};
  // Both mixers are 0xffffffff, the displacement is {2, 3} and the size is 7. In 32 bits,
  // 0xffffffff*2 is 0xfffffffe, adding 3 gives 1 and adding 0xffffffff gives 0, so the expected
  // result is 0; a 64-bit sum would leave 5.
  EXPECT_EQ(phf_displace(big, {2, 3}, 7), (0xffffffffu * 2u + 3u + 0xffffffffu) % 7u);
}

}  // namespace
}  // namespace corvane::context
