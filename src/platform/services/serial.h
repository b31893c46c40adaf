// Serial: the BIOS serial-port service (interrupt 14h), functions 00h..02h.
//
// Every call names the port (0 = COM1) and returns the 16-bit word the BIOS
// returns in AX: line status in the high byte, modem status or the received
// character in the low byte.
#pragma once

#include <cstdint>

namespace velnard {

namespace line_status {
inline constexpr std::uint16_t kTimeOut = 0x8000;
inline constexpr std::uint16_t kShiftRegisterEmpty = 0x4000;
inline constexpr std::uint16_t kHoldingRegisterEmpty = 0x2000;
inline constexpr std::uint16_t kBreak = 0x1000;
inline constexpr std::uint16_t kFramingError = 0x0800;
inline constexpr std::uint16_t kParityError = 0x0400;
inline constexpr std::uint16_t kOverrunError = 0x0200;
}  // namespace line_status

class SerialService {
 public:
  virtual ~SerialService() = default;
  virtual std::uint16_t initialise(int port, std::uint8_t parameters) = 0;  // function 00h
  virtual std::uint16_t send(int port, std::uint8_t byte) = 0;              // function 01h
  virtual std::uint16_t receive(int port) = 0;                              // function 02h
};

}  // namespace velnard
