#pragma once

#include <cstdint>
#include <span>

namespace corvane::desktop {

// One size of the tray icon, rendered from the logo when the program is built: RGBA,
// rows from the top, straight alpha, size * size * 4 bytes.
struct TrayPixmap {
  std::uint32_t size;
  const std::uint8_t* rgba;
};

// Every size panels ask for (16 to 64 px), smallest first, so that no panel has to
// scale one picture up or down.
std::span<const TrayPixmap> tray_pixmaps();

}  // namespace corvane::desktop
