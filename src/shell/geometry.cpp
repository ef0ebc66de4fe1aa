#include "shell/geometry.hpp"

#include <algorithm>

namespace corvane::shell {
namespace {

// In 64 bits a 32-bit coordinate plus an unsigned 32-bit size cannot overflow. The
// result always fits 32 bits again: it lies between the monitor's edge and the
// window's own coordinate.
std::int32_t pulled_back(std::int32_t start, std::uint32_t length, std::int32_t area_start, std::uint32_t area_length) {
  const std::int64_t end = std::int64_t{area_start} + area_length;
  if (std::int64_t{start} + length <= end) return start;
  return static_cast<std::int32_t>(std::max<std::int64_t>(area_start, end - length));
}

}  // namespace

bool Monitor::contains(PhysicalPosition point) const {
  return point.x >= position.x && point.y >= position.y && std::int64_t{point.x} < std::int64_t{position.x} + size.width &&
         std::int64_t{point.y} < std::int64_t{position.y} + size.height;
}

PhysicalPosition keep_on_monitor(PhysicalPosition position, PhysicalSize outer, const Monitor& monitor) {
  return {pulled_back(position.x, outer.width, monitor.position.x, monitor.size.width),
          pulled_back(position.y, outer.height, monitor.position.y, monitor.size.height)};
}

}  // namespace corvane::shell
