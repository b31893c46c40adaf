// What a serial port can be wired to, as VELNARD_COMn chooses it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/backends/backend_table.h"
#include "platform/backends/warn.h"
#include "platform/receiver_dial.h"
#include "platform/serial_link.h"
#include "platform/timebase.h"

namespace velnard {

class SdrReceiver;
struct SerialChoice;

// What the PC hands a serial link as it is made.
struct SerialWiring {
  std::string_view variable;  // VELNARD_COM1, and all of its value, for the messages
  std::string_view value;
  std::string_view port;  // how the user knows the port: COM1
  Timebase& timebase;
  Warn warn;
  SdrReceiver* software_receiver = nullptr;  // with VELNARD_AUDIO=sdr
  // Whether the run is asked to end (Escape, or a signal): a link waiting for a
  // radio that does not answer gives the wait up.
  std::function<bool()> stop_asked = {};
};

// What it made: the port's link, its own or the software receiver, and the dial
// of the receiver it emulates (through which the simulated sky is heard), if so.
struct SerialMade {
  std::unique_ptr<SerialLink> owned;
  SerialLink* borrowed = nullptr;
  const ReceiverDial* dial = nullptr;
};

struct SerialTraits {
  // The software receiver's CI-V side: it goes with VELNARD_AUDIO=sdr, on one port.
  bool software_receiver = false;
};

using MakeSerial = std::optional<std::string> (*)(const SerialChoice& choice,
                                                  const SerialWiring& wiring, SerialMade& made);
using SerialBackend = Backend<SerialChoice, MakeSerial, SerialTraits>;

struct SerialChoice {
  const SerialBackend* backend = nullptr;
  std::string argument;
  // tty: the path. hamlib: DEVICE[:SPEED], which only the model can tell apart
  // (a network rig's DEVICE is HOST:PORT); empty for the model's own default.
  // rigctld: HOST:PORT.
  std::string device;
  std::optional<int> baud;  // tty: the rate after '@'
  int model = 0;            // hamlib, rigctld: Hamlib's model number, as `rigctl -l` lists it
};

inline constexpr int kRigctldPort = 4532;

extern const std::span<const SerialBackend> kSerialLinks;

}  // namespace velnard
