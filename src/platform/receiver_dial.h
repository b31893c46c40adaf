// The dial of the simulated receiver, through which the simulated sky is heard.
#pragma once

namespace velnard {

class ReceiverDial {
 public:
  virtual ~ReceiverDial() = default;
  virtual double tuned_hz() const = 0;
  // CI-V operating mode byte (01h = upper sideband).
  virtual int mode() const = 0;
  // AF level 0..255.
  virtual int af_level() const = 0;
};

}  // namespace velnard
