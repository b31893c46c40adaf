// The simulated sky: receiver noise with carriers at radio frequencies, heard
// through the dial of the simulated receiver in upper sideband.
//
// A carrier at F Hz drifting D Hz/s is at F + D * (t - from), t seconds after
// the first transfer began, while it is on: from `from` on, for `for` seconds
// (always, unless a window is given). It is heard at the audio frequency
// F + D * (t - from) - dial when that lies inside the card's band,
// 0 < f < rate / 2, and not at all otherwise. The
// noise is white and Gaussian around 128. Samples are rounded and clipped to
// 0..255. The noise generator has a fixed seed, so a run on the virtual clock
// gives the same samples every time.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/receiver_dial.h"
#include "platform/sample_source.h"

namespace velnard {

struct SkyCarrier {
  double frequency_hz = 0.0;  // when it comes on
  double drift_hz_per_s = 0.0;
  double amplitude = 6.0;   // peak, in sample steps
  double from_s = 0.0;      // comes on this long after the first transfer began
  double for_s = HUGE_VAL;  // and stays on this long
};

struct SkySettings {
  double noise_sigma = 12.0;  // sample steps
  std::vector<SkyCarrier> carriers;
};

// VELNARD_SKY: comma-separated items, noise=SIGMA and carriers
// FREQ_HZ[/DRIFT_HZ_PER_S[/AMPLITUDE[/FROM_S[/FOR_S]]]].
// Returns the one-line message when the text is malformed.
std::optional<std::string> parse_sky(const std::string& text, SkySettings& sky);

class SkySource : public SampleSource {
 public:
  // Where the dial stays without a simulated receiver.
  static constexpr double kPowerOnDialHz = 1420000000.0;

  // `dial` may be null: the sky is then heard at kPowerOnDialHz.
  SkySource(SkySettings sky, const ReceiverDial* dial);
  void set_dial(const ReceiverDial* dial) { dial_ = dial; }

  bool paces_itself() const override { return false; }
  void start(double rate_hz, double t_s) override;
  std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) override;

 private:
  double gaussian();

  // The noise draws from a fixed table of normal values with a fast generator:
  // Box-Muller for every sample costs more than the whole spectrum of a block.
  static constexpr std::size_t kGaussianTableSize = 1 << 16;

  struct Phasor {
    double re = 1.0, im = 0.0;  // cos and sin of the carrier's phase
    double step_re = 1.0, step_im = 0.0;
    bool audible = false;
    std::size_t on_begin = 0, on_end = 0;  // samples of the current run while it is on
  };

  SkySettings sky_;
  const ReceiverDial* dial_;
  std::vector<double> gaussian_;
  std::uint64_t draw_state_ = 0;
  std::uint64_t draws_ = 0;
  int draws_left_ = 0;
  std::vector<Phasor> carriers_;

  std::optional<double> epoch_s_;  // when the first transfer began
  double rate_hz_ = 8000.0;
  double dial_hz_ = kPowerOnDialHz;
  double transfer_s_ = 0.0;  // when this transfer began, since the epoch
  std::uint64_t index_ = 0;  // of the next sample in this transfer
};

}  // namespace velnard
