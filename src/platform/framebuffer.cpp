#include "platform/framebuffer.h"

namespace velnard {

std::uint32_t Framebuffer::image_size(int x1, int y1, int x2, int y2) {
  // Four bit planes of whole bytes per row, after a 4-byte width/height header.
  auto width = static_cast<std::uint32_t>(x2 - x1 + 1);
  auto height = static_cast<std::uint32_t>(y2 - y1 + 1);
  return 4 + 4 * height * ((width + 7) / 8);
}

}  // namespace velnard
