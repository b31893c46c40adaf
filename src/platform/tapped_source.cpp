/*
 * Passes each start, read and stop to the wrapped source first, then reports it to the taps in the
 * order they were added.
 */
#include "platform/tapped_source.h"

namespace velnard {

void TappedSource::start(double rate_hz, double t_s) {
  // Must precede calendar_time() below, so the taps get the newly set time; the reset keeps later
  // transfers from setting it again.
  if (first_calendar_s_) {
    clock_.set_calendar(t_s, *first_calendar_s_);
    first_calendar_s_.reset();
  }
  source_.start(rate_hz, t_s);
  const double calendar_s = clock_.calendar_time(t_s);
  for (TransferTap* tap : taps_)
    tap->transfer_started(rate_hz, calendar_s);
}

std::size_t TappedSource::read(std::uint8_t* out, std::size_t n, double wait_s) {
  const std::size_t got = source_.read(out, n, wait_s);
  // A read that yields nothing is not reported.
  if (got > 0) {
    for (TransferTap* tap : taps_)
      tap->samples_taken(out, got);
  }
  return got;
}

void TappedSource::stop(bool whole) {
  source_.stop(whole);
  for (TransferTap* tap : taps_)
    tap->transfer_stopped(whole);
}

}  // namespace velnard
