// A receiver that Hamlib drives, behind a serial port: a radio of any make on
// its own line or network address, or one that a rigctld shares with other
// programs (Hamlib's NET rigctl model, 2). The program's CI-V frames, for any
// address, are decoded as for every emulated receiver and carried out through
// Hamlib:
//
//   05 f0..f4   set frequency   rig_set_freq
//   06 mm [ff]  set mode        rig_set_mode: 00 LSB, 01 USB, 02 AM, 03 CW, 04 RTTY,
//                               05 FM, 06 WFM, 07 CW-R, 08 RTTY-R; filter 01 the
//                               wide, 00 and 02 the normal, 03 the narrow passband,
//                               none the present one
//   14 01 hh ll set AF level    rig_set_level(AF), 0..255 as 0..1
//
// FB when Hamlib carries the command out, FA when not. The first refusal of
// each kind of command is explained on one line. A radio or rigctld that does
// not answer (an I/O error, a time-out) is reported once, as not answering
// until it first has, and stopped answering after; once more when it answers
// again. After an I/O error Hamlib's connection is made again at the next
// command, until the radio is back.
//
// Hamlib's calls are made on a thread of their own, one at a time, and the
// program's thread waits for each: a radio that does not answer holds a call
// for many seconds (Hamlib's time-outs and retries), so the wait is given up as
// soon as Escape or a signal asks the run to end (the command is then answered
// FA, and opening, refused). A call given up runs on to its end; nothing waits
// for it as the run ends.
//
// A real radio is behind the line, so a receive that times out takes wall time
// also on a virtual clock: the program's resending never spins a core.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/backends/serial/civ_receiver.h"
#include "platform/backends/warn.h"

struct s_rig;  // Hamlib's RIG

namespace velnard {

struct HamlibCalls;
class HamlibThread;

// Whether the run is asked to end (Escape, or a signal): a wait for Hamlib is then given up.
using StopAsked = std::function<bool()>;

// Hamlib's NET rigctl model: a rigctld at HOST:PORT.
inline constexpr int kNetRigctlModel = 2;

class HamlibReceiver : public CivReceiver {
 public:
  // Opens Hamlib's rig `model` on `device`: DEVICE[:SPEED] for a rig on a serial
  // line, the address for any other (HOST:PORT for rigctld), empty for the
  // model's own default. `name` is how the port is known to the user ("COM1").
  // Nothing, and why in `error`, when the rig cannot be had, or `stop_asked`
  // came while it did not answer.
  static std::unique_ptr<HamlibReceiver> open(int model, const std::string& device,
                                              std::string name, Timebase& timebase, Warn warn,
                                              std::string& error, StopAsked stop_asked = {});
  ~HamlibReceiver() override;
  HamlibReceiver(const HamlibReceiver&) = delete;
  HamlibReceiver& operator=(const HamlibReceiver&) = delete;

  std::uint16_t receive() override;

  // Hamlib's handle on the radio, to read it back.
  s_rig* rig() const { return rig_; }

 protected:
  bool carry_out(const CivRequest& request) override;
  // Hamlib knows the radio by its model, so the port's frames are all its own,
  // whatever address RADIO gives them.
  bool addressed(std::uint8_t) const override { return true; }

 private:
  HamlibReceiver(std::unique_ptr<const HamlibCalls> hamlib, s_rig* rig, std::string radio,
                 std::string refuser, std::string name, Timebase& timebase, Warn warn,
                 StopAsked stop_asked);
  // Hamlib's results: RIG_OK, or an error code negated (-RIG_EIO); none when the
  // wait was given up. `error_number` gets errno as the call left it.
  std::optional<int> connect();
  std::optional<int> apply(const CivRequest& request, int& error_number);
  // Errors as Hamlib numbers them (RIG_EIO).
  std::string hamlib_error(int error) const;
  void explain(const CivRequest& request, int error);
  void report_lost(int error);

  const HamlibCalls& hamlib_;  // owned by calls_, which may outlive the receiver
  s_rig* rig_;
  std::unique_ptr<HamlibThread> calls_;
  StopAsked stop_asked_;
  std::string radio_;    // "rigctld at 127.0.0.1:4532", "the Icom IC-7300 on /dev/ttyUSB0"
  std::string refuser_;  // who refuses a command: the radio itself, or the one behind rigctld
  std::string name_;
  Timebase& timebase_;
  Warn warn_;
  std::string device_error_;  // why the device could not be opened, when it could not
  bool connected_ = false;
  bool answered_ = false;            // since it was opened
  bool lost_ = false;                // reported as not answering, and not back yet
  std::array<bool, 3> explained_{};  // by CivRequest::Kind
};

}  // namespace velnard
