// SerialLink: what one BIOS serial port is wired to (a host tty, a simulated receiver).
//
// The BIOS service hands each call to its port's link, which answers with the
// 16-bit word of the BIOS call (line status in the high byte).
#pragma once

#include <array>
#include <cstdint>

namespace velnard {

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // Function 00h: sets the line from the BIOS parameter byte; line and modem status.
  virtual std::uint16_t initialise(std::uint8_t parameters) = 0;
  // Function 01h: line status, and the byte in the low half.
  virtual std::uint16_t send(std::uint8_t byte) = 0;
  // Function 02h: 00xxh for a clean byte xx, E000h when nothing came within the
  // time-out on an idle line, other status bits for a byte or line in trouble.
  virtual std::uint16_t receive() = 0;
  // Opens the host device behind the port now, ahead of the first call, so that
  // one that is missing is told at start.
  virtual void open() {}
};

// The BIOS parameter byte: bits 7-5 baud rate (110 ... 9600), bits 4-3 parity
// (x0 none, 01 odd, 11 even), bit 2 two stop bits, bits 1-0 word length (5..8).
struct LineSettings {
  int baud = 1200;
  int data_bits = 8;
  char parity = 'N';  // 'N', 'O' or 'E'
  int stop_bits = 1;

  bool operator==(const LineSettings&) const = default;
  // Seconds one character takes on the line, start and stop bits included.
  constexpr double character_s() const {
    return (1 + data_bits + (parity != 'N') + stop_bits) / static_cast<double>(baud);
  }
};

// How long one receive call waits for a character: a whole reply frame
// (FE FE E0 34 FB FD) at the line's pace, and 150 ms for a receiver's turnaround
// and a USB adapter's latency, which take a few tens of milliseconds. At 1200
// baud this is 200 ms, so a silent line still lets the program look at the
// keyboard five times a second.
constexpr double receive_timeout_s(const LineSettings& line) {
  return 6 * line.character_s() + 0.15;
}
inline constexpr double kReceiveTimeOut_s = receive_timeout_s(LineSettings{});
static_assert(kReceiveTimeOut_s == 0.2);

LineSettings decode_line_parameters(std::uint8_t parameters);

// The line rates a CI-V radio offers on its remote jack or USB port; a port may be
// set to one of them beyond what the BIOS can ask for.
inline constexpr std::array<int, 10> kCivLineRates = {300,  600,   1200,  2400,  4800,
                                                      9600, 19200, 38400, 57600, 115200};

}  // namespace velnard
