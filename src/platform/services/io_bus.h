// I/O bus: byte input and output at the PC's port addresses.
#pragma once

#include <cstdint>

namespace velnard {

class IoBus {
 public:
  virtual ~IoBus() = default;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
};

// A device model on the bus: it answers the ports it is attached at.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t read(std::uint16_t port) = 0;
  virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

}  // namespace velnard
