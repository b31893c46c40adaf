// A simulated CI-V receiver at address 34h on a serial port.
//
//   FE FE <to> <from> <cmd> [sub] <data...> FD
//
// The CI-V line is shared, so every byte the controller sends comes back to it
// as an echo. A frame for 34h is answered FE FE <from> 34 FB FD when the receiver
// takes it, FE FE <from> 34 FA FD when it does not; frames for other addresses are
// only echoed. It takes:
//
//   05 f0 f1 f2 f3 f4   set frequency: five BCD bytes, 10/1 Hz first, 1 GHz/100 MHz last
//   06 mm [ff]          set mode 00..08 (01 USB, 05 FM), filter 00..03
//   14 01 hh ll         set AF level 0000..0255, BCD
//
// and it only understands 1200 baud, 8 data bits, no parity. Bytes take their
// time on the line (10 bits at 1200 baud) under a virtual clock; under the host
// clock they are there at once, so runs against it stay fast. A receive with
// nothing due within the time-out waits it out on the timebase.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/receiver_dial.h"
#include "platform/serial_link.h"
#include "platform/timebase.h"

namespace velnard {

class SimReceiver : public SerialLink, public ReceiverDial {
 public:
  static constexpr std::uint8_t kAddress = 0x34;

  explicit SimReceiver(Timebase& timebase, double receive_timeout_s = kReceiveTimeOut_s);

  std::uint16_t initialise(std::uint8_t parameters) override;
  std::uint16_t send(std::uint8_t byte) override;
  std::uint16_t receive() override;

  // Power-on: 1420.000000 MHz, USB, AF level 255 (the sky is heard as described).
  double tuned_hz() const override { return tuned_hz_.load(); }
  int mode() const override { return mode_.load(); }
  int af_level() const override { return af_level_.load(); }

 private:
  struct LineByte {
    double due;  // when its last bit has arrived
    std::uint8_t byte;
  };
  void put_on_line(std::uint8_t byte);
  void hear(std::uint8_t byte);
  // FB or FA for a whole frame addressed to us.
  std::uint8_t obey(const std::vector<std::uint8_t>& frame);

  Timebase& timebase_;
  double timeout_s_;
  LineSettings line_;
  double character_s_;
  double line_free_ = 0.0;              // when the line has carried every byte so far
  std::deque<LineByte> to_controller_;  // echoes and replies, in the order they arrive
  std::vector<std::uint8_t> frame_;     // what the receiver has heard of a frame
  std::atomic<double> tuned_hz_{1420000000.0};
  std::atomic<int> mode_{0x01};
  std::atomic<int> af_level_{255};
};

}  // namespace velnard
