// A sample source: the receiver's audio as the Sound Blaster samples it,
// unsigned 8-bit mono with 128 for silence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnard {

class SampleSource {
 public:
  virtual ~SampleSource() = default;

  // A sound card delivers its samples in real time by itself. Any other source
  // hands over at once the samples the DSP asks for, and the DSP paces them by
  // the timebase.
  virtual bool paces_itself() const = 0;

  // A transfer starts: the card samples at rate_hz from time t_s (timebase
  // seconds) on. The card is idle between transfers, so consecutive ones are not
  // contiguous in time.
  virtual void start(double rate_hz, double t_s) = 0;

  // Up to n samples into `out`; returns how many. A self-pacing source gives what
  // has arrived, waiting up to wait_s for the first, and returns 0 only after
  // that wait. Any other source gives all n unless it has ended.
  virtual std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) = 0;

  // The transfer is over; nothing is read until the next start. `whole`: it took
  // every sample it was started for (not cut short by a reset or a new command).
  virtual void stop([[maybe_unused]] bool whole) {}

  // True once no sample will ever come again (the end of a recording).
  virtual bool ended() const { return false; }

  // Whether a recording still holds n samples: for the transfer under way
  // (between start and stop), or, after stop, for a transfer begun from now on.
  // A recording read in time passes over no more than leaves the transfer under
  // way whole. A live source always holds them.
  virtual bool holds([[maybe_unused]] std::size_t n) { return true; }
  // Seconds of the recording left after the last transfer it holds: those no
  // whole transfer takes, left unheard.
  virtual double seconds_left() const { return 0.0; }
};

}  // namespace velnard
