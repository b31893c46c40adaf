// The CI-V side of a receiver behind a serial port: the line, the framing and
// the replies, shared by every receiver the PC can emulate (the simulated one,
// and those that carry the commands out on other hardware).
//
//   FE FE <to> <from> <cmd> [sub] <data...> FD
//
// The CI-V line is shared, so every byte the controller sends comes back to it
// as an echo. A frame for the receiver's address is answered
// FE FE <from> <addr> FB FD when the receiver carries it out and
// FE FE <from> <addr> FA FD when it does not; frames for other addresses are
// only echoed (a receiver may take every address). The commands:
//
//   05 f0 f1 f2 f3 f4   set frequency: five BCD bytes, 10/1 Hz first, 1 GHz/100 MHz last
//   06 mm [ff]          set mode 00..08 (01 USB, 05 FM), filter 00..03
//   14 01 hh ll         set AF level 0000..0255, BCD
//
// The receiver only understands 1200 baud, 8 data bits, no parity. Bytes take
// their time on the line (10 bits at 1200 baud) under a virtual clock; under
// the host clock they are there at once. A receive with nothing due within the
// time-out waits it out on the timebase.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "platform/serial_link.h"
#include "platform/timebase.h"

namespace velnard {

// One command frame addressed to the receiver, decoded.
struct CivRequest {
  enum class Kind { set_frequency, set_mode, set_af_level };
  Kind kind;
  double hz = 0.0;            // set_frequency
  int mode = 0;               // set_mode: 00..08
  std::optional<int> filter;  // set_mode: 00..03, when given
  int af_level = 0;           // set_af_level: 0..255
};

// The request in a whole frame FE FE <to> <from> <cmd> ... FD, or nothing when
// the frame is not one of the commands above with valid data.
std::optional<CivRequest> decode_civ_request(std::span<const std::uint8_t> frame);

// The frames in the bytes a controller sends, told apart as a receiver on the line
// tells them: FE FE opens one (more preamble is still preamble, and one inside a
// frame starts a new one), FD closes it, and one longer than any command is noise.
class CivFrames {
 public:
  // True when `byte` closes a frame, which frame() then holds until the next one.
  bool take(std::uint8_t byte);
  const std::vector<std::uint8_t>& frame() const { return frame_; }
  // Drops what was heard of a frame so far.
  void clear() { heard_.clear(); }

 private:
  std::vector<std::uint8_t> heard_;  // of the frame under way
  std::vector<std::uint8_t> frame_;  // the last whole one
};

class CivReceiver : public SerialLink {
 public:
  // The address it answers, unless it takes every one (addressed()).
  static constexpr std::uint8_t kAddress = 0x34;

  explicit CivReceiver(Timebase& timebase, double receive_timeout_s = kReceiveTimeOut_s);

  std::uint16_t initialise(std::uint8_t parameters) override;
  std::uint16_t send(std::uint8_t byte) override;
  std::uint16_t receive() override;

 protected:
  // Carries out a decoded request; true for FB, false for FA.
  virtual bool carry_out(const CivRequest& request) = 0;
  // Whether a frame for address `to` is this receiver's.
  virtual bool addressed(std::uint8_t to) const { return to == kAddress; }

 private:
  struct LineByte {
    double due;  // when its last bit has arrived
    std::uint8_t byte;
  };
  void put_on_line(std::uint8_t byte);
  void hear(std::uint8_t byte);

  Timebase& timebase_;
  double timeout_s_;
  LineSettings line_;
  double character_s_;
  // When the line has carried every byte so far; a virtual clock may start before 1970.
  double line_free_ = -std::numeric_limits<double>::infinity();
  std::deque<LineByte> to_controller_;  // echoes and replies, in the order they arrive
  CivFrames frames_;                    // what the receiver hears
};

}  // namespace velnard
