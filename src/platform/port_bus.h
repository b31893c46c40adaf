// The PC's I/O port bus: dispatches each port to the device model attached there.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/services/io_bus.h"

namespace velnard {

class PortBus : public IoBus {
 public:
  // The device answers every port in first..last. A range that overlaps one
  // already attached is refused (false): two devices never answer one port.
  [[nodiscard]] bool attach(std::uint16_t first, std::uint16_t last, PortDevice& device);
  std::uint8_t in(std::uint16_t port) override;  // an unclaimed port reads FFh
  void out(std::uint16_t port, std::uint8_t value) override;

 private:
  struct Range {
    std::uint16_t first, last;
    PortDevice* device;
  };
  PortDevice* find(std::uint16_t port) const;
  std::vector<Range> ranges_;
};

}  // namespace velnard
