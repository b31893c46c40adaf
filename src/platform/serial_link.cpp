/*
 * Splits the BIOS parameter byte into line settings with shifts and masks.
 */
#include "platform/serial_link.h"

namespace velnard {

LineSettings decode_line_parameters(std::uint8_t parameters) {
  static constexpr int kBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  LineSettings line;
  // For 83h the top three bits give index 4, 1200 baud; the rest give no parity, one stop bit, 8
  // data bits.
  line.baud = kBaud[parameters >> 5];
  switch ((parameters >> 3) & 3) {
    case 1:  // odd
      line.parity = 'O';
      break;
    case 3:  // even
      line.parity = 'E';
      break;
    default:  // none
      line.parity = 'N';
  }
  line.stop_bits = (parameters & 0x04) ? 2 : 1;
  line.data_bits = 5 + (parameters & 3);
  return line;
}

}  // namespace velnard
