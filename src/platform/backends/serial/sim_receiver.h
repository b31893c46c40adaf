// A simulated CI-V receiver at address 34h on a serial port: a dial that
// takes every command, through which the simulated sky is heard.
#pragma once

#include <atomic>

#include "platform/backends/serial/civ_receiver.h"
#include "platform/receiver_dial.h"

namespace velnard {

class SimReceiver : public CivReceiver, public ReceiverDial {
 public:
  explicit SimReceiver(Timebase& timebase, double receive_timeout_s = kReceiveTimeOut_s)
      : CivReceiver(timebase, receive_timeout_s) {}

  // Power-on: 1420.000000 MHz, USB, AF level 255 (the sky is heard as described).
  double tuned_hz() const override { return tuned_hz_.load(); }
  int mode() const override { return mode_.load(); }
  int af_level() const override { return af_level_.load(); }

 protected:
  bool carry_out(const CivRequest& request) override;

 private:
  std::atomic<double> tuned_hz_{1420000000.0};
  std::atomic<int> mode_{0x01};
  std::atomic<int> af_level_{255};
};

}  // namespace velnard
