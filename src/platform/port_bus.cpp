/*
 * Keeps a list of disjoint port ranges, which in() and out() search for the device to call.
 */
#include "platform/port_bus.h"

namespace velnard {

bool PortBus::attach(std::uint16_t first, std::uint16_t last, PortDevice& device) {
  for (const Range& range : ranges_) {
    // Both ends count: 220h..22Fh and 22Fh..230h share a port and clash, but 230h..23Fh fits
    // beside the first.
    if (first <= range.last && range.first <= last) return false;
  }
  ranges_.push_back(Range{first, last, &device});
  return true;
}

PortDevice* PortBus::find(std::uint16_t port) const {
  for (const Range& range : ranges_) {
    if (port >= range.first && port <= range.last) return range.device;
  }
  return nullptr;
}

std::uint8_t PortBus::in(std::uint16_t port) {
  PortDevice* device = find(port);
  return device ? device->read(port) : 0xFF;
}

void PortBus::out(std::uint16_t port, std::uint8_t value) {
  if (PortDevice* device = find(port)) device->write(port, value);
}

}  // namespace velnard
