// The software receiver's tuning plan: where the band of a dial may lie in the
// span of an SDR tuned to a centre C sampling at Fs.
//
//      C - U            C - G   C   C + G            C + U
//   ----[================]-----|-----[================]----
//           usable          DC spike       usable
//
// The guard G = Fs/64 keeps the band off the DC spike of a direct-conversion
// tuner (offset tuning); U = 0.4 Fs stays inside its anti-alias filter. While a
// dial's band (dial .. dial + half the card's rate) lies in a usable part, the
// centre stays put; otherwise it goes to dial - 2G: the band just above the
// guard, with most of the span above it for a scan upwards.
//
// A recording's span cannot be moved, and whatever lies at its centre is what
// was recorded: its usable part is C - U .. C + U, the guard left out.
#pragma once

namespace velnard {

struct SdrSpan {
  double centre_hz = 0.0;
  double guard_hz = 0.0;
  double usable_hz = 0.0;
  bool guarded = true;  // the band stays off the centre

  static SdrSpan for_device(double centre_hz, double rate_hz) {
    return SdrSpan{centre_hz, rate_hz / 64, 0.4 * rate_hz};
  }
  static SdrSpan for_recording(double centre_hz, double rate_hz) {
    return SdrSpan{centre_hz, 0.0, 0.4 * rate_hz, false};
  }
  static double centre_for(double dial_hz, double rate_hz) { return dial_hz - 2 * rate_hz / 64; }

  bool holds(double low_hz, double high_hz) const {
    const double low = low_hz - centre_hz, high = high_hz - centre_hz;
    if (!guarded) return low >= -usable_hz && high <= usable_hz;
    return (low >= guard_hz && high <= usable_hz) || (low >= -usable_hz && high <= -guard_hz);
  }
};

}  // namespace velnard
