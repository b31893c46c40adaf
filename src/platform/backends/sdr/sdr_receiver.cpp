/*
 * Turns IQ samples from a device or a recording into unsigned 8-bit audio at the sound card's
 * rate, while CI-V requests set the dial and the level. start() fits the demodulator to the card
 * rate and fixes the dial, then finds the IQ sample where the transfer's audio begins. read()
 * pulls IQ through fetch() into audio_ and hands it out scaled; stop() works out where a replay
 * goes on. Sample numbers tie it together: cursor_ is the next IQ sample to take, while origin_
 * and made_ map IQ positions to audio since the demodulator's last reset. start() must come before
 * read().
 */
#include "platform/backends/sdr/sdr_receiver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/backends/audio/resampler.h"

namespace velnard {

namespace {

// read() also trims audio_ once more than this many samples of it have been handed out.
constexpr std::size_t kChunk = 1 << 13;  // IQ samples taken at a time
// Before the program sets SAMPLERATE the card is at its default, 1 000 000 / 122 Hz.
constexpr double kDefaultCardRateHz = 1000000.0 / 122;

// Steady, so setting the system clock neither stalls nor floods the paced silence.
double steady_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Six decimals keep single hertz: 1420000000 gives "1420.000000 MHz".
std::string megahertz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f MHz", hz / 1e6);
  return text;
}

}  // namespace

SdrReceiver::SdrReceiver(Timebase& timebase, Console& console, Calendar calendar)
    : CivReceiver(timebase), console_(console), calendar_(std::move(calendar)) {}

SdrReceiver::SdrReceiver(Timebase& timebase, std::unique_ptr<SoapyDevice> device, Console& console,
                         Calendar calendar)
    : SdrReceiver(timebase, console, std::move(calendar)) {
  device_ = std::move(device);
}

SdrReceiver::SdrReceiver(Timebase& timebase, std::unique_ptr<IqFileReader> recording,
                         Console& console, Calendar calendar)
    : SdrReceiver(timebase, console, std::move(calendar)) {
  recording_ = std::move(recording);
  // Needs at least one capture. Its start need not be 0, and seconds_read() counts from the same
  // sample.
  position_ = recording_->captures().front().start;
}

// Messages still held by the device go out before its totals, so the totals line comes last.
SdrReceiver::~SdrReceiver() {
  pass_on_messages();
  if (device_) {
    const std::string totals = device_->totals_line();
    if (!totals.empty()) console_.warn(totals);
  }
}

// One of device_ and recording_ must be set, as the two public constructors see to; without a
// device the recording is used unasked.
IqFormat SdrReceiver::iq_format() const {
  return device_ ? device_->format() : recording_->format();
}

double SdrReceiver::iq_rate_hz() const {
  return device_ ? device_->rate_hz() : recording_->rate_hz();
}

bool SdrReceiver::addressed(std::uint8_t) const {
  return true;
}

// True means the request was taken, false that it is refused. Values go into atomics; a running
// transfer keeps its own dial_hz_ until the next start().
bool SdrReceiver::carry_out(const CivRequest& request) {
  switch (request.kind) {
    case CivRequest::Kind::set_frequency: {
      tuned_hz_.store(request.hz);
      if (device_) {
        // Retuned at once, so the hardware settles while the reply is on the line.
        const double band_hz = (card_rate_hz_ > 0 ? card_rate_hz_ : kDefaultCardRateHz) / 2;
        // Until the first start() card_rate_hz_ is 0 and the default rate stands in: 8196.7 / 2 is
        // about 4098 Hz, so a dial at 1420000000 needs the span to reach 1420004098. A dial whose
        // band still fits leaves the centre alone.
        const SdrSpan span = SdrSpan::for_device(device_->centre_hz(), device_->rate_hz());
        if (!span.holds(request.hz, request.hz + band_hz)) {
          device_->tune(SdrSpan::centre_for(request.hz, device_->rate_hz()));
        }
      }
      return true;
    }
    case CivRequest::Kind::set_mode:
      if (request.mode == 0x01) {
        mode_.store(request.mode);
        return true;
      }
      // insert() reports true only for a mode not yet in the set, so a program that keeps asking
      // for 05 gets one line, and 02 after it gets its own. mode_ keeps its old value.
      if (refused_modes_.insert(request.mode).second) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "velnard: the software receiver refuses mode %02X%s: it hears upper "
                      "sideband (01) only",
                      request.mode, request.mode == 0x05 ? " (FM)" : "");
        console_.warn(line);
      }
      return false;
    case CivRequest::Kind::set_af_level:
      // Read afresh by each read(), so unlike the dial it acts within a running transfer.
      af_level_.store(request.af_level);
      return true;
  }
  return false;
}

void SdrReceiver::pass_on_messages() {
  if (!device_) return;
  for (const std::string& line : device_->take_messages())
    console_.warn(line);
}

// Uses dial_hz_ and card_rate_hz_, so start() must have set both. A device and a recording have
// their usable spans reckoned by different rules.
bool SdrReceiver::band_heard(double centre_hz) const {
  const double band_hz = card_rate_hz_ / 2;
  if (device_)
    return SdrSpan::for_device(centre_hz, iq_rate_hz()).holds(dial_hz_, dial_hz_ + band_hz);
  return SdrSpan::for_recording(centre_hz, iq_rate_hz()).holds(dial_hz_, dial_hz_ + band_hz);
}

void SdrReceiver::start(double rate_hz, double t_s) {
  pass_on_messages();
  // The demodulator outlives transfers, so that one can carry on into the next. A new card rate
  // needs a new one, and flowing_ is cleared because that one has no samples behind it.
  if (!demodulator_ || rate_hz != card_rate_hz_) {
    card_rate_hz_ = rate_hz;
    if (!SdrDemodulator::takes(iq_rate_hz(), rate_hz)) {
      char line[240];
      std::snprintf(line, sizeof line,
                    "velnard: the software receiver's IQ at %.10g samples per second cannot give "
                    "the card's %.10g Hz: it takes at least that rate (%s)",
                    iq_rate_hz(), rate_hz,
                    device_ ? "raise VELNARD_SDR_RATE or lower SAMPLERATE" : "lower SAMPLERATE");
      console_.warn(line);
      console_.exit(1);
    }
    demodulator_ = std::make_unique<SdrDemodulator>(iq_rate_hz(), rate_hz);
    flowing_ = false;
  }
  start_t_s_ = t_s;
  // Taken once a transfer: CI-V may change tuned_hz_ meanwhile, but the demodulator, carries_on()
  // and band_heard() must all see one dial.
  dial_hz_ = tuned_hz_.load();
  audio_given_ = 0;
  silent_ = false;
  heard_ = true;
  transfer_running_ = true;
  if (device_) {
    // Set before the first try; begin_live() clears it once the transfer has begun or the device
    // is lost, and read() tries again while it stands.
    waiting_for_samples_ = true;
    begin_live();
  } else {
    begin_replay(t_s);
  }
}

// May run several times for one transfer: it returns with waiting_for_samples_ still set until the
// device holds a warm-up's worth of samples.
void SdrReceiver::begin_live() {
  SoapyDevice::Held held = device_->held();
  if (held.lost) {
    waiting_for_samples_ = false;
    go_silent();
    return;
  }
  const double rate = device_->rate_hz();
  // Checked again although carry_out() may have tuned: the card rate may have changed since, and
  // with it the band's width.
  if (!SdrSpan::for_device(held.centre_hz, rate).holds(dial_hz_, dial_hz_ + card_rate_hz_ / 2)) {
    const double centre = SdrSpan::centre_for(dial_hz_, rate);
    // A band too wide for the span lies outside it even at the planned centre. Without this test
    // each retry from read() would tune again. After a tune the held range is asked for anew,
    // since the old one belongs to the old centre.
    if (held.centre_hz != centre) {
      device_->tune(centre);
      held = device_->held();
    }
  }
  const std::uint64_t warmup = demodulator_->warmup_samples();
  if (held.to < held.from + warmup) return;  // not yet settled, or not yet filled
  // The audio begins a sideband block before the newest sample, so it flows at once.
  const std::uint64_t latency = demodulator_->latency_samples();
  // With 0..10000 held, latency 3000 and warm-up 1000, the transfer begins at 7000; with 0..3500
  // held it would be 500, so the warm-up lifts it to 1000. The test before the subtraction keeps
  // the unsigned difference from wrapping.
  const std::uint64_t transfer =
      std::max(held.to > latency ? held.to - latency : 0, held.from + warmup);
  waiting_for_samples_ = false;
  // The newest held sample is reckoned as taken at start(), so a transfer 3000 samples earlier, at
  // 2400000 a second, is dated 1.25 ms before it.
  begin_transfer(held.from, transfer, held.centre_hz,
                 calendar_(start_t_s_) - static_cast<double>(held.to - transfer) / rate,
                 Start::either);
}

// Picks the capture and sample for a transfer asked for at t_s. With nothing left it sets
// data_done_ and begins no transfer.
void SdrReceiver::begin_replay(double t_s) {
  const std::vector<IqCapture>& captures = recording_->captures();
  if (!epoch_s_) epoch_s_ = t_s;
  const double rate = recording_->rate_hz();
  std::size_t j = recording_->capture_at(position_);
  std::uint64_t transfer = 0;
  Start how = Start::either;
  if (captures.front().lead || captures.front().carry) {
    // Saved by VELNARD: one transfer a capture, begun as the run began it.
    if (capture_used_ && j <= *capture_used_) j = *capture_used_ + 1;
    if (j >= captures.size()) {
      data_done_ = true;
      return;
    }
    const IqCapture& c = captures[j];
    how = c.lead ? Start::afresh : Start::carrying_on;
    // A lead counts forward from the capture's start, while a carry may be negative: a start of
    // 50000 with carry -300 gives 49700. The sum is held at 0 before it turns unsigned.
    const std::int64_t offset = c.lead ? static_cast<std::int64_t>(*c.lead) : c.carry.value_or(0);
    transfer = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(c.start) + offset));
    if (c.lead) transfer = std::min(transfer, c.end);
  } else {
    // The sample taken at this transfer's time, reckoned from the first transfer.
    const double elapsed_s = t_s - *epoch_s_;
    const bool dated = std::all_of(captures.begin(), captures.end(),
                                   [](const IqCapture& c) { return c.datetime.has_value(); });
    // Without a date on every capture the samples count as unbroken: 2.5 s after the first
    // transfer at 2400000 a second is 6000000 samples in.
    std::uint64_t mapped =
        captures.front().start +
        static_cast<std::uint64_t>(std::llround(std::max(0.0, elapsed_s) * rate));
    if (dated) {
      const UtcInstant& first = *captures.front().datetime;
      std::size_t k = 0;
      // Finds the last capture begun by then, taking the dates to ascend. Say at 100 samples a
      // second capture 0 holds 0..1000 from 0 s and capture 1 starts at 1000, dated 20 s. At 25 s
      // the result is 1000 + 500 = 1500; at 15 s, in the gap, it would run past capture 0's end
      // and moves to 1000.
      while (k + 1 < captures.size() && captures[k + 1].datetime->since(first) <= elapsed_s)
        ++k;
      const double into_s = std::max(0.0, elapsed_s - captures[k].datetime->since(first));
      mapped = captures[k].start + static_cast<std::uint64_t>(std::llround(into_s * rate));
      if (mapped >= captures[k].end && k + 1 < captures.size()) mapped = captures[k + 1].start;
    }
    // Never before position_, so audio already given is not given again.
    transfer = std::max(position_, mapped);
    j = recording_->capture_at(transfer);
    // What fell while the scan was not capturing is passed over, but never so far
    // that the transfer would be short of samples where the last one was not.
    if (last_length_ > 0 && transfer > position_ &&
        (j >= captures.size() || !gives(captures[j].start, std::max(transfer, captures[j].start),
                                        captures[j].centre_hz, Start::either, last_length_))) {
      // Back to the sample right after the last transfer, judged by the length of the last whole
      // one.
      transfer = position_;
      j = recording_->capture_at(transfer);
    }
    if (j >= captures.size()) {
      data_done_ = true;
      return;
    }
    transfer = std::max(transfer, captures[j].start);
  }
  capture_used_ = j;
  begin_transfer(captures[j].start, transfer, captures[j].centre_hz, calendar_(t_s), how);
}

// Either trims the audio at hand to the transfer's first sample, or resets the demodulator and
// feeds it the samples just before. cursor_, origin_, made_, taken_ and discard_ must change
// together here, since the later position sums rest on them.
void SdrReceiver::begin_transfer(std::uint64_t run_start, std::uint64_t transfer, double centre_hz,
                                 double transfer_calendar_s, Start how) {
  const std::uint64_t warmup = demodulator_->warmup_samples();
  const double rate = iq_rate_hz();
  const std::size_t pending = audio_.size() - taken_;
  data_done_ = false;
  if (carries_on(run_start, transfer, centre_hz, how)) {
    // Drop the audio made before the transfer's first sample, or note how much more to.
    const std::uint64_t index = demodulator_->audio_for(transfer - origin_);
    // index numbers audio from the last reset, and audio_ still holds made_ - pending up to made_.
    // With made_ 5000 and 200 pending, index 4900 skips 100 held samples; index 5300 empties
    // audio_ and leaves 300 to discard. carries_on() has ruled out an index below 4800.
    if (index >= made_) {
      audio_.clear();
      taken_ = 0;
      discard_ = static_cast<std::size_t>(index - made_);
    } else {
      taken_ += static_cast<std::size_t>(index - (made_ - pending));
      discard_ = 0;
    }
    if (writer_) {
      // Writing resumes at cursor_, not at the transfer, so the capture is dated there: an offset
      // of -300 puts its date 300 samples after the transfer's. begin_replay() reads this carry
      // back.
      const auto offset = static_cast<std::int64_t>(transfer) - static_cast<std::int64_t>(cursor_);
      writer_->begin_capture(centre_hz, transfer_calendar_s - static_cast<double>(offset) / rate,
                             SigmfWriter::Begin{.lead = std::nullopt, .carry = offset});
    }
  } else {
    // Starts a warm-up early, but not before run_start, where samples may have another centre.
    // With warm-up 1000, transfer 7000 starts at 6000; transfer 500 in a run from 0 starts at 0,
    // without wrapping.
    const std::uint64_t from = std::max(run_start, transfer > warmup ? transfer - warmup : 0);
    centre_hz_ = centre_hz;
    demodulator_->reset();
    // Negative for a dial below the centre: 1420000000 under a centre of 1420100000 is -100000 Hz.
    demodulator_->tune(dial_hz_ - centre_hz);
    cursor_ = from;
    origin_ = from;
    made_ = 0;
    audio_.clear();
    taken_ = 0;
    // Audio made from the lead is not the transfer's; fetch() drops this much before anything is
    // handed out.
    discard_ = demodulator_->audio_for(static_cast<std::size_t>(transfer - from));
    if (writer_) {
      writer_->begin_capture(centre_hz,
                             transfer_calendar_s - static_cast<double>(transfer - from) / rate,
                             SigmfWriter::Begin{.lead = transfer - from, .carry = std::nullopt});
    }
  }
  flowing_ = true;
  flow_dial_hz_ = dial_hz_;
  transfer_iq_ = transfer;
  // An unheard band still runs through the demodulator, so the audio keeps its pace; read() scales
  // it to zero.
  heard_ = band_heard(centre_hz);
  if (!heard_ && !outside_reported_) {
    outside_reported_ = true;
    const SdrSpan usable = SdrSpan::for_recording(centre_hz, rate);
    console_.warn("velnard: the software receiver's dial " + megahertz(dial_hz_) +
                  (device_ ? " has a band wider than the SDR's span; raise VELNARD_SDR_RATE"
                           : " hears " + megahertz(dial_hz_) + " .. " +
                                 megahertz(dial_hz_ + card_rate_hz_ / 2) +
                                 ", outside the recording's usable span, " +
                                 megahertz(centre_hz - usable.usable_hz) + " .. " +
                                 megahertz(centre_hz + usable.usable_hz)) +
                  "; it hears silence there");
  }
}

bool SdrReceiver::carries_on(std::uint64_t run_start, std::uint64_t transfer, double centre_hz,
                             Start how) const {
  // The demodulator carries on when it is at this dial and centre, with the
  // samples up to the transfer at hand: fewer than a warm-up to go through, or
  // already taken and their audio still held.
  if (how == Start::afresh || !flowing_ || dial_hz_ != flow_dial_hz_ || centre_hz != centre_hz_ ||
      cursor_ < run_start || transfer < origin_) {
    return false;
  }
  // The dial, centre and run match by now, and transfer is not before origin_, so the subtraction
  // below cannot wrap.
  const std::size_t pending = audio_.size() - taken_;
  const std::uint64_t index = demodulator_->audio_for(transfer - origin_);
  // The first test asks whether the audio from the transfer on is still held: with made_ 5000 and
  // 200 pending, index 4799 is already gone. Testing transfer against cursor_ first keeps their
  // difference from wrapping. A saved carry skips the warm-up limit, since the run it came from
  // did carry on.
  return index + pending >= made_ && (how == Start::carrying_on || transfer <= cursor_ ||
                                      transfer - cursor_ <= demodulator_->warmup_samples());
}

// Foretells begin_transfer() and the fetches after it by counting, without touching the
// demodulator. Its start and discard sums must stay the same as there, or holds() promises audio
// that read() cannot give.
bool SdrReceiver::gives(std::uint64_t run_start, std::uint64_t transfer, double centre_hz,
                        Start how, std::size_t n) const {
  const std::uint64_t end = recording_->samples();
  if (transfer >= end) return false;
  // Counted over no more samples than surely give them.
  const std::uint64_t enough = demodulator_->iq_enough_for(n);
  if (carries_on(run_start, transfer, centre_hz, how)) {
    const std::uint64_t index = demodulator_->audio_for(transfer - origin_);
    // The cursor may already be at the end; then only audio made so far counts.
    const std::uint64_t more = end > cursor_ ? std::min(end - cursor_, enough) : 0;
    return made_ + demodulator_->audio_after(more, false) >= index + n;
  }
  const std::uint64_t warmup = demodulator_->warmup_samples();
  const std::uint64_t from = std::max(run_start, transfer > warmup ? transfer - warmup : 0);
  const std::uint64_t discard = demodulator_->audio_for(transfer - from);
  // The lead comes on top of what n samples need, since its audio is discarded.
  const std::uint64_t more = std::min(end - from, enough + (transfer - from));
  return demodulator_->audio_after(more, true) >= discard + n;
}

// The first capture speaks for the whole recording; begin_replay() chooses its path by the same
// test.
bool SdrReceiver::saved_transfers() const {
  const IqCapture& first = recording_->captures().front();
  return first.lead || first.carry;
}

bool SdrReceiver::next_gives(std::size_t n) const {
  const std::vector<IqCapture>& captures = recording_->captures();
  if (saved_transfers()) {
    // Every capture but the last was a whole transfer when it was saved.
    const std::size_t next = capture_used_ ? *capture_used_ + 1 : 0;
    if (next >= captures.size()) return false;
    if (next + 1 < captures.size()) return true;
    const IqCapture& c = captures[next];
    const std::int64_t offset = c.lead ? static_cast<std::int64_t>(*c.lead) : c.carry.value_or(0);
    // The same sum as in begin_replay(), so that the transfer judged here is the one that will
    // begin.
    std::uint64_t transfer = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(c.start) + offset));
    if (c.lead) transfer = std::min(transfer, c.end);
    return gives(c.start, transfer, c.centre_hz, c.lead ? Start::afresh : Start::carrying_on, n);
  }
  // The next transfer begins here at the earliest, afresh or (at this dial) carrying on.
  const std::size_t j = recording_->capture_at(position_);
  if (j >= captures.size()) return false;
  const std::uint64_t transfer = std::max(position_, captures[j].start);
  // The dial of the next start() is not known yet, so both ways of beginning must give n samples.
  return gives(captures[j].start, transfer, captures[j].centre_hz, Start::afresh, n) &&
         gives(captures[j].start, transfer, captures[j].centre_hz, Start::either, n);
}

// Answers for a whole transfer of n samples, whether it is running or still to begin. A device has
// no end of data, so it is always true there.
bool SdrReceiver::holds(std::size_t n) {
  if (!recording_) return true;
  if (!transfer_running_) {
    // A file another program cuts is found so before a block is begun it cannot fill.
    std::string why;
    recording_->look_for_cut(why);
    if (!why.empty()) console_.warn("velnard: " + why);
    return next_gives(n);
  }
  // The transfer's audio made now: it is taken as the transfer goes on.
  while ((discard_ > 0 || audio_given_ + (audio_.size() - taken_) < n) && !data_done_ &&
         fetch(0.0) > 0) {
  }
  // Counts what was already read: for n = 2048 with 1500 given, 548 must be waiting. Audio made by
  // the loop stays in audio_ for read().
  return discard_ == 0 && audio_given_ + (audio_.size() - taken_) >= n;
}

double SdrReceiver::seconds_left() const {
  if (!recording_) return 0.0;
  const std::vector<IqCapture>& captures = recording_->captures();
  const std::uint64_t end = recording_->samples();
  // Counts from where the running transfer began, so the figure stands still until stop().
  std::uint64_t from = transfer_running_ ? transfer_iq_ : position_;
  if (saved_transfers() && capture_used_) {
    const std::size_t j = transfer_running_ ? *capture_used_ : *capture_used_ + 1;
    from = j < captures.size() ? captures[j].start : end;
  }
  // position_ is reckoned from the audio given and may pass the end; min() makes that 0 seconds
  // and not a wrapped number.
  return static_cast<double>(end - std::min(from, end)) / recording_->rate_hz();
}

// Moves one block of IQ into audio_ and returns the IQ samples taken, not the audio made: a block
// may yield no audio, so callers loop. Zero means nothing at hand, and data_done_ tells a
// recording's end from that.
std::size_t SdrReceiver::fetch(double wait_s) {
  const std::size_t bytes = iq_sample_bytes(iq_format());
  const std::uint8_t* samples = nullptr;
  std::size_t got = 0;
  if (device_) {
    raw_.resize(kChunk * bytes);
    const std::uint64_t asked = cursor_;
    // read() moves cursor_ itself. Asked at 1000, 500 samples that leave it at 1700 mean 200 were
    // lost, and the next transfer then begins afresh.
    got = device_->read(cursor_, kChunk, wait_s, raw_.data());
    // Samples dropped in between: the demodulator cannot carry on past them.
    if (cursor_ != asked + got) flowing_ = false;
    samples = raw_.data();
  } else {
    const std::vector<IqCapture>& captures = recording_->captures();
    const std::size_t j = recording_->capture_at(cursor_);
    if (j >= captures.size()) {
      data_done_ = true;
      return 0;
    }
    if (captures[j].centre_hz != centre_hz_) {
      // The recording was retuned in the middle of the transfer.
      centre_hz_ = captures[j].centre_hz;
      demodulator_->tune(dial_hz_ - centre_hz_);
    }
    cursor_ = std::max(cursor_, captures[j].start);
    // Stops at the capture's end, so one block never mixes two centres.
    got = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, captures[j].end - cursor_));
    std::string why;
    samples = recording_->samples_at(cursor_, got, why);
    if (!why.empty()) console_.warn("velnard: " + why);
    cursor_ += got;
    // The swap works in place, so a recording's samples are copied into raw_ first; a device's are
    // there already.
    if (swap_iq_) {
      raw_.assign(samples, samples + got * bytes);
      samples = raw_.data();
    }
  }
  if (got == 0) return 0;
  if (swap_iq_) velnard::swap_iq(iq_format(), raw_.data(), got);
  if (writer_) writer_->write(samples, got);
  const std::size_t before = audio_.size();
  demodulator_->process(samples, got, iq_format(), audio_);
  // Audio about to be dropped counts too, since audio_for() numbers from the reset.
  made_ += audio_.size() - before;
  if (discard_ > 0) {
    // Drops from taken_ on, as what lies before it was already read. With 300 to discard and 120
    // made, all 120 go and 180 remain for the next block.
    const std::size_t drop = std::min(discard_, audio_.size() - taken_);
    audio_.erase(audio_.begin() + static_cast<std::ptrdiff_t>(taken_),
                 audio_.begin() + static_cast<std::ptrdiff_t>(taken_ + drop));
    discard_ -= drop;
  }
  return got;
}

// start() clears silent_, so the next transfer asks the device again.
void SdrReceiver::go_silent() {
  silent_ = true;
  flowing_ = false;
  silence_from_s_ = steady_s();
  silence_given_ = 0;
}

std::size_t SdrReceiver::silence(std::uint8_t* out, std::size_t n, double wait_s) {
  // A device that is gone delivers silence at the card's rate, by the wall clock.
  auto due = [&] {
    // Reckoned from the beginning of the silence, so rounding does not pile up: at 8000 Hz after
    // 0.5 s 4000 samples are reached, and with 3900 given 100 are due.
    const auto reached =
        static_cast<std::uint64_t>(std::floor((steady_s() - silence_from_s_) * card_rate_hz_));
    return reached > silence_given_ ? reached - silence_given_ : 0;
  };
  if (due() == 0 && wait_s > 0) {
    // Sleeps until the next sample falls due or wait_s is over, whichever comes first.
    std::this_thread::sleep_for(std::chrono::duration<double>(
        std::min(wait_s, (static_cast<double>(silence_given_) + 1) / card_rate_hz_ -
                             (steady_s() - silence_from_s_))));
  }
  const auto give = static_cast<std::size_t>(std::min<std::uint64_t>(n, due()));
  std::fill_n(out, give, 128);
  silence_given_ += give;
  return give;
}

// May return fewer than n samples, or 0, when no more are at hand within wait_s.
std::size_t SdrReceiver::read(std::uint8_t* out, std::size_t n, double wait_s) {
  pass_on_messages();
  if (silent_) return silence(out, n, wait_s);
  if (device_ && waiting_for_samples_) {
    SoapyDevice::Held held = device_->held();
    std::uint64_t newest = held.to;
    // Asks for no samples from the newest one on, leaving wait_s to bound the wait before
    // begin_live() tries again. newest is a local copy, so cursor_ stays put.
    device_->read(newest, 0, wait_s, nullptr);
    begin_live();
    if (silent_) return silence(out, n, 0.0);
    if (waiting_for_samples_) return 0;
  }
  // Only the first fetch may wait, so one call does not wait wait_s for each block.
  for (bool first = true; audio_.size() - taken_ < n; first = false) {
    if (device_ && device_->held().lost) {
      go_silent();
      // Audio made before the loss is still handed out below; silence begins with the next call.
      break;
    }
    if (fetch(first ? wait_s : 0.0) == 0) break;
  }
  const std::size_t give = std::min(n, audio_.size() - taken_);
  const float scale = heard_ ? static_cast<float>(af_level_.load()) / 255.0f : 0.0f;
  for (std::size_t i = 0; i < give; ++i)
    out[i] = to_unsigned8(audio_[taken_ + i] * scale);
  taken_ += give;
  audio_given_ += give;
  // Trimming only now and then spares moving the rest of audio_ on each call.
  if (taken_ > kChunk) {
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
  }
  return give;
}

void SdrReceiver::stop(bool whole) {
  transfer_running_ = false;
  // A transfer broken off says nothing of the program's usual length, so begin_replay() is not
  // given it.
  if (whole) last_length_ = static_cast<std::size_t>(audio_given_);
  if (writer_) writer_->flush();
  if (recording_) {
    // From the audio given, not cursor_, which runs ahead by whole blocks: 4000 samples at 8000 Hz
    // are 0.5 s, or 1200000 IQ samples at 2400000 a second.
    position_ = transfer_iq_ +
                static_cast<std::uint64_t>(std::llround(static_cast<double>(audio_given_) *
                                                        recording_->rate_hz() / card_rate_hz_));
  }
}

bool SdrReceiver::ended() const {
  // The data may be done while audio made from it is still unread, so both are asked. A device
  // never ends.
  return recording_ && data_done_ && taken_ == audio_.size();
}

double SdrReceiver::seconds_read() const {
  if (!recording_) return 0.0;
  const std::uint64_t first = recording_->captures().front().start;
  // cursor_ is 0 until the first transfer, which may lie before the first capture; max() makes
  // that 0 seconds.
  return static_cast<double>(std::max(cursor_, first) - first) / recording_->rate_hz();
}

std::optional<double> SdrReceiver::duration_s() const {
  if (!recording_) return std::nullopt;
  return recording_->duration_s();
}

}  // namespace velnard
