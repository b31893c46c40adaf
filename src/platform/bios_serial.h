// The BIOS serial-port service over the host's serial links, COM1..COM4.
#pragma once

#include "platform/serial.h"

namespace velnard {

class BiosSerial : public SerialService {
 public:
  std::uint16_t initialise(int port, std::uint8_t parameters) override;
  std::uint16_t send(int port, std::uint8_t byte) override;
  std::uint16_t receive(int port) override;
};

}  // namespace velnard
