// A serial port backed by a host tty or pty (a USB-serial CI-V adapter, say).
//
// The device is opened at start (open()) or at its first use, and kept open for
// the run; initialising the port applies the line settings again (raw, no flow
// control, CLOCAL), since an adapter may reset on open and a pty peer may make a
// new pty after a close.
// The line runs at the rate the program asks for, or at a rate given for the
// port (a radio's USB port at 19200 or 115200, beyond the BIOS's 9600). A
// receive waits up to the time-out in wall time, which follows the rate; on a
// virtual clock the clock also moves on by the time-out, as the line's time
// passes there too.
//
// A device that cannot be opened, or hangs up later, gets one warning line and
// behaves as a line that never answers (each receive waits out the time-out);
// initialising the port tries to open it again. A receiver that has not
// acknowledged (a clean FB) for a few seconds of resending is told once, and
// again when it answers after all.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/backends/warn.h"
#include "platform/serial_link.h"
#include "platform/timebase.h"

namespace velnard {

// How long the line may go without an acknowledgement before it is told.
inline constexpr double kSilenceWarning_s = 5.0;

struct TtyLinkOptions {
  std::optional<int> baud = std::nullopt;  // the line's rate, whatever the program asks for
  std::optional<double> receive_timeout_s = std::nullopt;  // in place of the one that follows it
  double silence_warning_s = kSilenceWarning_s;
};

class TtyLink : public SerialLink {
 public:
  // `name` is how the port is known to the user ("COM1"), for the warnings.
  TtyLink(std::string path, std::string name, Timebase& timebase, Warn warn,
          TtyLinkOptions options = {});
  ~TtyLink() override;
  TtyLink(const TtyLink&) = delete;
  TtyLink& operator=(const TtyLink&) = delete;

  std::uint16_t initialise(std::uint8_t parameters) override;
  std::uint16_t send(std::uint8_t byte) override;
  std::uint16_t receive() override;
  void open() override;

 private:
  std::uint16_t receive_word();
  void watch_answer(std::uint16_t word);
  void open_device();
  bool apply_line();
  void lose(const char* what, int error);
  void wait_out_time_out(double started);
  void take_line(LineSettings line);

  std::string path_, name_;
  Timebase& timebase_;
  Warn warn_;
  std::optional<int> baud_;
  std::optional<double> fixed_timeout_s_;
  std::chrono::duration<double> silence_warning_;
  LineSettings line_;
  double timeout_s_ = kReceiveTimeOut_s;
  int fd_ = -1;
  bool used_ = false;
  bool warned_ = false;  // about the present outage
  // Since when the receiver has not acknowledged; empty after an acknowledgement.
  std::optional<std::chrono::steady_clock::time_point> unanswered_since_;
  bool silence_told_ = false;
  std::array<unsigned char, 256> input_{};
  std::size_t input_begin_ = 0, input_end_ = 0;
};

// The line discipline marks (PARMRK) what the UART flagged in the byte stream:
//
//   FF FF     a received FF
//   FF 00 00  a break
//   FF 00 xx  the character xx with a framing or parity error
//   xx        the character xx
//
// Decodes the first entry of bytes[0..n) into a BIOS receive word and returns
// how many bytes it took, or 0 when the entry is not complete yet.
std::size_t decode_marked_byte(const unsigned char* bytes, std::size_t n, char parity,
                               std::uint16_t& word);

}  // namespace velnard
