// The card's samples on their way to the DSP, shown to the parts of the PC that
// follow each transfer: the recorder that saves them, a replay's progress line.
//
// What a tap sees is exactly what the DSP hands to the DMA controller: for each
// transfer, its start and the samples in order, whether or not the channel takes
// them. A replay can also set the calendar at its first transfer, so the
// recording's first sample is read at the time it was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pc_clock.h"
#include "platform/sample_source.h"

namespace velnard {

class TransferTap {
 public:
  virtual ~TransferTap() = default;
  // A transfer starts at rate_hz; its first sample is taken at calendar time
  // calendar_s (seconds since 1970 UTC).
  virtual void transfer_started(double rate_hz, double calendar_s) = 0;
  // The next samples of the transfer.
  virtual void samples_taken(const std::uint8_t* samples, std::size_t n) = 0;
  // The transfer is over: `whole`, or cut short by a reset or a new command.
  virtual void transfer_stopped(bool whole) = 0;
};

class TappedSource : public SampleSource {
 public:
  TappedSource(SampleSource& source, PcClock& clock) : source_(source), clock_(clock) {}
  void add_tap(TransferTap& tap) { taps_.push_back(&tap); }
  // The first transfer's first sample is read as calendar time calendar_s.
  void set_calendar_at_first_transfer(double calendar_s) { first_calendar_s_ = calendar_s; }

  bool paces_itself() const override { return source_.paces_itself(); }
  bool ended() const override { return source_.ended(); }
  void start(double rate_hz, double t_s) override;
  std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) override;
  void stop(bool whole) override;
  bool holds(std::size_t n) override { return source_.holds(n); }
  double seconds_left() const override { return source_.seconds_left(); }

 private:
  SampleSource& source_;
  PcClock& clock_;
  std::vector<TransferTap*> taps_;
  std::optional<double> first_calendar_s_;
};

}  // namespace velnard
