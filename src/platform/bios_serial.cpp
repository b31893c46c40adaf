#include "platform/bios_serial.h"

namespace velnard {

std::uint16_t BiosSerial::initialise(int, std::uint8_t) { return line_status::kTimeOut; }

std::uint16_t BiosSerial::send(int, std::uint8_t) { return line_status::kTimeOut; }

std::uint16_t BiosSerial::receive(int) { return line_status::kTimeOut; }

}  // namespace velnard
