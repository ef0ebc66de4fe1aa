// Writes the logo as raw RGBA pixels (rows from the top, straight alpha) of a
// given size, for make-icons.sh to turn into the application's icon files. The
// program's own window icon is rendered from the same geometry at compile time.
//
// iconrender SIZE OUT.rgba

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/logo.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: iconrender SIZE OUT.rgba\n");
    return 2;
  }
  const long size = std::strtol(argv[1], nullptr, 10);
  if (size < 1 || size > 4096) {
    std::fprintf(stderr, "iconrender: size must be between 1 and 4096\n");
    return 2;
  }
  const auto n = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> pixels(n * n * 4);
  corvane::context::render_logo(n, pixels);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(pixels.data(), 1, pixels.size(), out) != pixels.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "iconrender: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
