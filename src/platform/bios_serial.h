// The BIOS serial-port service over the host's serial links, COM1..COM4.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/backends/serial/civ_receiver.h"
#include "platform/serial_link.h"
#include "platform/services/serial.h"

namespace velnard {

class BiosSerial : public SerialService {
 public:
  static constexpr int kPorts = 4;

  // Wires port 0..3 to a link; a port without one is absent.
  void attach(int port, std::unique_ptr<SerialLink> link);
  // Wires a port to a link owned elsewhere, which outlives this service (the
  // software receiver, which is the card's sample source too).
  void attach(int port, SerialLink& link);
  SerialLink* link(int port) const;

  std::uint16_t initialise(int port, std::uint8_t parameters) override;
  std::uint16_t send(int port, std::uint8_t byte) override;
  std::uint16_t receive(int port) override;

  // The frequency of the last CI-V set-frequency command (05h) sent whole on any port, in
  // hertz: the receiver's dial as the program tuned it, whatever carries the command out.
  std::optional<double> commanded_hz() const { return commanded_hz_; }

 private:
  void follow(int port, std::uint8_t byte);

  std::array<CivFrames, kPorts> frames_;  // what each port has sent, as its receiver hears it
  std::optional<double> commanded_hz_;
  std::array<std::unique_ptr<SerialLink>, kPorts> owned_;
  std::array<SerialLink*, kPorts> links_{};
};

}  // namespace velnard
