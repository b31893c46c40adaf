#include "platform/pc.h"

#include "platform/backends/host_timebase.h"
#include "platform/backends/sim_receiver.h"
#include "platform/backends/tty_link.h"
#include "platform/backends/virtual_timebase.h"

namespace velnard {

namespace {

std::unique_ptr<Timebase> make_timebase(const PcSettings& settings) {
  if (settings.virtual_clock_start) {
    return std::make_unique<VirtualTimebase>(static_cast<double>(*settings.virtual_clock_start));
  }
  return std::make_unique<HostTimebase>();
}

// VELNARD_COMn: "sim" for the simulated receiver, else a tty or pty path.
std::unique_ptr<SerialLink> make_serial_link(const std::string& device, int port,
                                             Timebase& timebase, Console& console) {
  if (device == "sim") return std::make_unique<SimReceiver>(timebase);
  return std::make_unique<TtyLink>(device, "COM" + std::to_string(port + 1), timebase,
                                   [&console](const std::string& line) { console.warn(line); });
}

}  // namespace

Pc::Pc(const PcSettings& s)
    : settings(s), timebase(make_timebase(s)), clock(*timebase), keyboard(*timebase) {
  keyboard.add_source(stdin_keys);
  keyboard.add_source(signal_keys);
  for (int port = 0; port < BiosSerial::kPorts; ++port)
    serial.attach(port, make_serial_link(s.com[port], port, *timebase, console));
}

const ReceiverDial* Pc::receiver_dial() const {
  for (int port = 0; port < BiosSerial::kPorts; ++port) {
    if (auto* dial = dynamic_cast<const ReceiverDial*>(serial.link(port))) return dial;
  }
  return nullptr;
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
