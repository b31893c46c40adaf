#include "platform/pc.h"

#include "platform/backends/host_timebase.h"
#include "platform/backends/virtual_timebase.h"

namespace velnard {

namespace {

std::unique_ptr<Timebase> make_timebase(const PcSettings& settings) {
  if (settings.virtual_clock_start) {
    return std::make_unique<VirtualTimebase>(static_cast<double>(*settings.virtual_clock_start));
  }
  return std::make_unique<HostTimebase>();
}

}  // namespace

Pc::Pc(const PcSettings& s)
    : settings(s), timebase(make_timebase(s)), clock(*timebase), keyboard(*timebase) {
  keyboard.add_source(stdin_keys);
  keyboard.add_source(signal_keys);
}

std::optional<std::string> Pc::set_up() {
  return std::nullopt;
}

std::unique_ptr<Pc> Pc::build(const PcSettings& settings, std::string& error) {
  auto pc = std::make_unique<Pc>(settings);
  if (auto problem = pc->set_up()) {
    error = *problem;
    return nullptr;
  }
  return pc;
}

}  // namespace velnard
