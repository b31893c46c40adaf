// Fuzz target: any bytes as a console font (VELNARD_FONT names a file the user chose).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/backends/screen/psf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  velnard::Font8x16 font{};
  font[0][0] = 0x5A;
  if (velnard::read_psf_font(bytes, font) && font[0][0] != 0x5A) {
    __builtin_trap();  // a font that was refused must leave the old glyphs alone
  }
  return 0;
}
