// SerialLink: what one BIOS serial port is wired to (a host tty, a simulated receiver).
//
// The BIOS service hands each call to its port's link, which answers with the
// 16-bit word of the BIOS call (line status in the high byte).
#pragma once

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

// How long one receive call waits for a character. At 1200 baud this is 24
// character times: room for a USB adapter's latency and a receiver's turnaround,
// which take a few tens of milliseconds, while a silent line still lets the
// program look at the keyboard five times a second.
inline constexpr double kReceiveTimeOut_s = 0.2;

// The BIOS parameter byte: bits 7-5 baud rate (110 ... 9600), bits 4-3 parity
// (x0 none, 01 odd, 11 even), bit 2 two stop bits, bits 1-0 word length (5..8).
struct LineSettings {
  int baud = 1200;
  int data_bits = 8;
  char parity = 'N';  // 'N', 'O' or 'E'
  int stop_bits = 1;

  bool operator==(const LineSettings&) const = default;
  // Seconds one character takes on the line, start and stop bits included.
  double character_s() const {
    return (1 + data_bits + (parity != 'N') + stop_bits) / static_cast<double>(baud);
  }
};

LineSettings decode_line_parameters(std::uint8_t parameters);

}  // namespace velnard
