/*
 * Streams IQ from a SoapySDR device into a ring on a thread of its own; the receiver reads from it
 * by sample position. Positions count samples from the start of the run and carry on across a
 * reconnection: written_ is the end, valid_from_ the first sample to be taken as settled at the
 * centre. open() configures and starts the device, then leaves it to stream_loop(), which retunes
 * it, notices its loss and looks for it again. tune() only leaves a request. The ring, positions
 * and messages are shared under mutex_, while device_ and stream_ belong to the streaming thread
 * as long as it runs.
 */
#include "platform/backends/sdr/soapy_device.h"

#include "platform/backends/sdr/sdr_span.h"

#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velnard {

namespace {

constexpr double kDefaultRateHz = 2.4e6;
// The ring's length in seconds, and so how far the receiver may fall behind before samples are
// dropped: 3600000 samples at 2.4 MS/s.
constexpr double kRingS = 1.5;
constexpr double kSettleS = 0.01;
// The floor under kSettleS: at 2.4 MS/s 0.01 s is 24000 samples, but below 409600 samples a second
// this figure is the larger.
constexpr std::uint64_t kSettleLeastSamples = 4096;
// Bounds how long a read on a quiet stream keeps stream_loop() from seeing stop_ or a new centre.
constexpr long kReadTimeoutUs = 100000;
constexpr double kSilentForS = 2.0;  // a streaming device this long without samples is gone
constexpr auto kLookAgain = std::chrono::seconds(1);

// SoapySDR and its modules log through one process-wide handler: its warnings
// and errors are kept here until a device passes them on, so they reach the
// console from the program's thread, with our prefix, never half a line.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

// SoapySDR numbers its levels from the most severe upwards, so a greater level is a lesser matter.
// At 64 lines the log is full and later ones are dropped, which bounds it while nobody collects
// them.
void keep_log(const SoapySDRLogLevel level, const char* message) {
  if (level > SOAPY_SDR_WARNING) return;  // notices, info, debug and stream indicators
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log.size() < 64) g_log.emplace_back(message);
}

std::vector<std::string> take_log() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::vector<std::string> lines;
  lines.swap(g_log);
  return lines;
}

void quiet_soapysdr() {
  static std::once_flag once;
  std::call_once(once, [] {
    SoapySDR::registerLogHandler(keep_log);
    SoapySDR::setLogLevel(SOAPY_SDR_WARNING);
  });
}

std::string device_name(const SoapySDR::Kwargs& found) {
  std::string name;
  for (const char* key : {"driver", "label", "serial", "remote"}) {
    auto it = found.find(key);
    if (it == found.end()) continue;
    if (!name.empty()) name += ",";
    name += std::string(key) + "=" + it->second;
  }
  return name.empty() ? SoapySDR::KwargsToString(found) : name;
}

// Enumerates without the user's arguments, so the error also lists devices those arguments ruled
// out.
std::string found_devices_text() {
  const SoapySDR::KwargsList found = SoapySDR::Device::enumerate();
  if (found.empty()) {
    return "SoapySDR found no devices (each kind needs its module: soapysdr-module-rtlsdr, "
           "-airspy, -hackrf, -remote, ...)";
  }
  std::string text = "SoapySDR found ";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0) text += "; ";
    text += device_name(found[i]);
  }
  return text;
}

std::string ranges_text(const SoapySDR::RangeList& ranges, double scale, const char* unit) {
  std::string text;
  for (const SoapySDR::Range& r : ranges) {
    char part[96];
    if (r.minimum() == r.maximum()) {
      std::snprintf(part, sizeof part, "%g", r.minimum() / scale);
    } else {
      std::snprintf(part, sizeof part, "%g..%g", r.minimum() / scale, r.maximum() / scale);
    }
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text + " " + unit;
}

bool in_ranges(const SoapySDR::RangeList& ranges, double value) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const SoapySDR::Range& r) {
    return value >= r.minimum() - 1e-6 && value <= r.maximum() + 1e-6;
  });
}

// Clamps the value into each range and keeps the closest result, the earlier range on a tie. With
// 0.25..1 and 3..6 MS/s, 2.4 gives 1 (1.4 away) and 3 (0.6 away), so 3 is taken. An empty list
// returns the value unchanged.
double nearest_in_ranges(const SoapySDR::RangeList& ranges, double value) {
  double best = value, distance = -1;
  for (const SoapySDR::Range& r : ranges) {
    const double v = std::clamp(value, r.minimum(), r.maximum());
    if (distance < 0 || std::fabs(v - value) < distance) {
      best = v;
      distance = std::fabs(v - value);
    }
  }
  return best;
}

// The stream format taken: the device's own where it is one of ours, else floats.
std::pair<std::string, IqFormat> stream_format_for(SoapySDR::Device* device) {
  double full_scale = 0.0;
  const std::string native = device->getNativeStreamFormat(SOAPY_SDR_RX, 0, full_scale);
  if (native == SOAPY_SDR_CS8) return {native, IqFormat::ci8};
  if (native == SOAPY_SDR_CU8) return {native, IqFormat::cu8};
  // A device whose 16-bit samples reach only 2048, say, does not fill the format and falls through
  // to floats.
  if (native == SOAPY_SDR_CS16 && full_scale >= 32767) return {native, IqFormat::ci16_le};
  return {SOAPY_SDR_CF32, IqFormat::cf32_le};
}

}  // namespace

std::unique_ptr<SoapyDevice> SoapyDevice::open(const SoapyDeviceOptions& options,
                                               std::string& error) {
  quiet_soapysdr();
  const std::string asked =
      "velnard: VELNARD_SDR" +
      (options.args.empty() ? std::string(" (the first device found)") : "=" + options.args);
  SoapySDR::KwargsList found;
  try {
    found = SoapySDR::Device::enumerate(options.args);
  } catch (const std::exception& e) {
    error = asked + ": " + e.what() + "; " + found_devices_text();
    return nullptr;
  }
  if (found.empty()) {
    error = asked + ": no such device; " + found_devices_text();
    take_log();
    return nullptr;
  }
  SoapySDR::Device* device = nullptr;
  try {
    device = SoapySDR::Device::make(found.front());
  } catch (const std::exception& e) {
    // Taken before found_devices_text() enumerates again, which could add lines of its own: the
    // last line is to be the one about this opening.
    const std::vector<std::string> log = take_log();
    error = asked + ": " + device_name(found.front()) +
            " cannot be opened: " + (log.empty() ? std::string(e.what()) : log.back()) + "; " +
            found_devices_text();
    return nullptr;
  }
  // From here the SoapyDevice owns the device, so each early return below closes it through the
  // destructor.
  std::unique_ptr<SoapyDevice> sdr(new SoapyDevice(options, device, device_name(found.front())));
  if (!sdr->configure(device, 0.0, error) || !sdr->start_stream()) {
    // configure() explains its failures; start_stream() leaves the error empty, hence this text.
    if (error.empty()) error = "the stream cannot be started";
    error = asked + ": " + sdr->name_ + ": " + error;
    return nullptr;
  }
  take_log();
  // Started last, since the loop needs the stream, the format and the ring in place. The raw
  // pointer stays good because the destructor joins the thread.
  sdr->thread_ = std::thread([raw = sdr.get()] { raw->stream_loop(); });
  return sdr;
}

SoapyDevice::SoapyDevice(const SoapyDeviceOptions& options, SoapySDR::Device* device,
                         std::string name)
    : options_(options), device_(device), name_(std::move(name)) {}

SoapyDevice::~SoapyDevice() {
  // The thread must have ended before close_stream(), as it may be inside a read on the same
  // stream. After a failed open() there is no thread to join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close_stream();
}

// Sets the device up as asked, at centre_hz (0: where the plan puts the power-on dial).
bool SoapyDevice::configure(SoapySDR::Device* device, double centre_hz, std::string& error) {
  // Serves both the first opening and a return; an empty ring_ tells them apart. The rate is
  // settled first because the centre and the ring's size follow from it.
  try {
    const SoapySDR::RangeList rates = device->getSampleRateRange(SOAPY_SDR_RX, 0);
    double rate = options_.rate_hz.value_or(kDefaultRateHz);
    if (!rates.empty() && !in_ranges(rates, rate)) {
      // A rate the user asked for is refused if the device lacks it, while the default quietly
      // moves to the nearest one. A device that lists no rates is not checked here.
      if (options_.rate_hz) {
        error = "VELNARD_SDR_RATE=" + std::to_string(static_cast<long long>(rate)) +
                " is not a rate it has; it has " + ranges_text(rates, 1e6, "MS/s");
        return false;
      }
      rate = nearest_in_ranges(rates, rate);
    }
    device->setSampleRate(SOAPY_SDR_RX, 0, rate);
    const double got_rate = device->getSampleRate(SOAPY_SDR_RX, 0);
    // A device that comes back must stream as it did: the receiver is set up for it.
    if (!ring_.empty() && got_rate != rate_hz_) {
      error = "it came back at another sample rate";
      return false;
    }
    rate_hz_ = got_rate;
    if (options_.ppm) {
      if (!device->hasFrequencyCorrection(SOAPY_SDR_RX, 0)) {
        error = "it has no frequency correction for VELNARD_SDR_PPM";
        return false;
      }
      device->setFrequencyCorrection(SOAPY_SDR_RX, 0, *options_.ppm);
    }
    if (!options_.antenna.empty()) {
      const std::vector<std::string> antennas = device->listAntennas(SOAPY_SDR_RX, 0);
      if (std::find(antennas.begin(), antennas.end(), options_.antenna) == antennas.end()) {
        std::string list;
        for (const std::string& a : antennas)
          list += (list.empty() ? "" : ", ") + a;
        error = "it has no antenna " + options_.antenna + "; it has " +
                (list.empty() ? std::string("none to choose") : list);
        return false;
      }
      device->setAntenna(SOAPY_SDR_RX, 0, options_.antenna);
    }
    if (options_.gain_db) {
      const SoapySDR::Range range = device->getGainRange(SOAPY_SDR_RX, 0);
      if (*options_.gain_db < range.minimum() - 1e-6 ||
          *options_.gain_db > range.maximum() + 1e-6) {
        error = "VELNARD_SDR_GAIN=" + std::to_string(*options_.gain_db) +
                " dB is outside its gain, " + ranges_text({range}, 1.0, "dB");
        return false;
      }
      // Automatic gain goes off first, so that it does not compete with the gain asked for.
      if (device->hasGainMode(SOAPY_SDR_RX, 0)) device->setGainMode(SOAPY_SDR_RX, 0, false);
      device->setGain(SOAPY_SDR_RX, 0, *options_.gain_db);
    } else if (device->hasGainMode(SOAPY_SDR_RX, 0)) {
      device->setGainMode(SOAPY_SDR_RX, 0, true);
    }
    // At 2.4 MS/s the guard is 37500 Hz, so a dial at 7100000 Hz puts the centre at 7025000 Hz.
    if (centre_hz == 0.0) centre_hz = SdrSpan::centre_for(options_.dial_hz, rate_hz_);
    device->setFrequency(SOAPY_SDR_RX, 0, centre_hz);
    const double centre = device->getFrequency(SOAPY_SDR_RX, 0);
    const auto [stream_format, format] = stream_format_for(device);
    if (!ring_.empty() && format != format_) {
      error = "it came back streaming another format";
      return false;
    }
    stream_format_ = stream_format;
    format_ = format;
    // centre_ may be read by the receiver while this runs for a returning device, so it is set
    // under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    centre_ = centre;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  bytes_ = iq_sample_bytes(format_);
  // Allocated once and kept for the run, so that a position keeps its slot when the device comes
  // back.
  if (ring_.empty()) {
    capacity_ = static_cast<std::size_t>(rate_hz_ * kRingS);
    ring_.resize(capacity_ * bytes_);
  }
  return true;
}

// A stream that is set up but answers activation with an error code stays in stream_, for
// close_stream() to close.
bool SoapyDevice::start_stream() {
  try {
    stream_ = device_->setupStream(SOAPY_SDR_RX, stream_format_, {0});
    if (device_->activateStream(stream_) != 0) return false;
  } catch (const std::exception&) {
    stream_ = nullptr;
    return false;
  }
  return true;
}

// May be called again after a close: a null device_ returns at once. That null is also what sends
// stream_loop() looking for the device.
void SoapyDevice::close_stream() {
  if (device_ == nullptr) return;
  try {
    if (stream_) {
      device_->deactivateStream(stream_);
      device_->closeStream(stream_);
    }
    SoapySDR::Device::unmake(device_);
  } catch (const std::exception&) {
    // A device that is gone may fail to close; it is forgotten all the same.
  }
  stream_ = nullptr;
  device_ = nullptr;
}

void SoapyDevice::note_locked(const std::string& line) {
  messages_.push_back("velnard: SDR " + name_ + ": " + line);
}

// The first position taken as settled after a retune or a return. With 1000000 samples written at
// 2.4 MS/s it is 1024000. The caller holds mutex_.
std::uint64_t SoapyDevice::settled_from_locked() const {
  return written_ + std::max(kSettleLeastSamples, static_cast<std::uint64_t>(rate_hz_ * kSettleS));
}

void SoapyDevice::tune(double centre_hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a request: the streaming thread picks it up on its next pass, so this never waits for the
  // driver.
  wanted_centre_ = centre_hz;
  // Nothing held from here on is at the new centre until it has settled.
  valid_from_ = std::max(valid_from_, written_ + capacity_);
}

double SoapyDevice::centre_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a retune is pending this is the centre asked for, so a caller sees its own request at
  // once.
  return wanted_centre_.value_or(centre_);
}

SoapyDevice::Held SoapyDevice::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Held held;
  held.to = written_;
  // The later of the settled mark and the oldest sample not yet overwritten: with 5000000 written
  // and room for 3600000, no earlier than 1400000. A `from` beyond `to` means that nothing usable
  // is held yet.
  held.from = std::max<std::uint64_t>(valid_from_, written_ > capacity_ ? written_ - capacity_ : 0);
  held.centre_hz = wanted_centre_.value_or(centre_);
  held.lost = lost_;
  return held;
}

std::size_t SoapyDevice::read(std::uint64_t& position, std::size_t n, double wait_s,
                              std::uint8_t* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits only when nothing lies past the position, and a lost device ends the wait early. What
  // has arrived by then is returned, so fewer than n samples, or none, is an ordinary result.
  if (written_ <= position && wait_s > 0 && !lost_) {
    arrived_.wait_for(lock, std::chrono::duration<double>(wait_s),
                      [&] { return written_ > position || lost_; });
  }
  // Overwritten before they were taken: the receiver fell a ring behind.
  const std::uint64_t kept_from = written_ > capacity_ ? written_ - capacity_ : 0;
  // With 5000000 written, room for 3600000 and a position of 1000000, reading resumes at 1400000
  // and 400000 samples count as dropped. Only the first such gap leaves a message.
  if (position < kept_from) {
    if (dropped_ == 0) {
      note_locked(
          "samples were dropped, the receiver fell behind (the count is given at the end of "
          "the run)");
    }
    dropped_ += kept_from - position;
    position = kept_from;
  }
  // Taken before a retune had settled: they are at another centre.
  if (position < valid_from_) position = valid_from_;
  if (position >= written_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, written_ - position));
  // Copies up to the ring's end, then goes on from its start. With a capacity of 3600000, 4000
  // samples from position 3599000 are copied as 1000 and then 3000.
  for (std::size_t done = 0; done < n;) {
    const auto at = static_cast<std::size_t>((position + done) % capacity_);
    const std::size_t run = std::min(n - done, capacity_ - at);
    std::memcpy(out + done * bytes_, ring_.data() + at * bytes_, run * bytes_);
    done += run;
  }
  position += n;
  return n;
}

std::vector<std::string> SoapyDevice::take_messages() {
  std::vector<std::string> lines;
  // take_log() has released its own lock before mutex_ is taken, so the two are never held
  // together here.
  for (const std::string& line : take_log())
    lines.push_back("velnard: SoapySDR: " + line);
  std::lock_guard<std::mutex> lock(mutex_);
  lines.insert(lines.end(), messages_.begin(), messages_.end());
  messages_.clear();
  return lines;
}

std::string SoapyDevice::totals_line() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The two counts differ in kind: overflows_ counts reports from the driver, dropped_ counts
  // samples overwritten in the ring before they were read. With both at zero the line is empty.
  if (overflows_ == 0 && dropped_ == 0) return {};
  return "velnard: SDR " + name_ + ": " + std::to_string(overflows_) +
         (overflows_ == 1 ? " overflow" : " overflows") + " and " + std::to_string(dropped_) +
         " dropped samples during the run";
}

// Overwrites the oldest samples without waiting for the reader; read() finds the gap afterwards
// from written_. Both must use the same modulo, or positions and slots would part.
void SoapyDevice::append(const std::uint8_t* bytes, std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t done = 0; done < n;) {
    const std::size_t at = static_cast<std::size_t>((written_ + done) % capacity_);
    const std::size_t run = std::min(n - done, capacity_ - at);
    std::memcpy(ring_.data() + at * bytes_, bytes + done * bytes_, run * bytes_);
    done += run;
  }
  written_ += n;
  arrived_.notify_all();
}

void SoapyDevice::apply_tune(double centre_hz) {
  try {
    device_->setFrequency(SOAPY_SDR_RX, 0, centre_hz);
    const double now_centre = device_->getFrequency(SOAPY_SDR_RX, 0);
    // What the driver still holds was taken before the retune.
    std::vector<std::uint8_t> scratch(device_->getStreamMTU(stream_) * bytes_);
    void* buffers[] = {scratch.data()};
    int flags = 0;
    long long time_ns = 0;
    // A timeout of 0 takes only what is already waiting and stops at the first read that brings
    // nothing or an error.
    while (device_->readStream(stream_, buffers, device_->getStreamMTU(stream_), flags, time_ns,
                               0) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    centre_ = now_centre;
    // If tune() asked for yet another centre meanwhile, that request stays, and the loop applies
    // it on its next pass.
    if (wanted_centre_ == centre_hz) wanted_centre_.reset();
    valid_from_ = settled_from_locked();
  } catch (const std::exception& e) {
    lose(std::string("retuning failed: ") + e.what());
  }
}

void SoapyDevice::lose(const std::string& why) {
  // Closing calls into the driver and may take time, so it is done before the lock, and the
  // receiver is not held up by it.
  close_stream();
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = true;
  note_locked(why + "; the card hears silence until the device returns");
  // Wakes a read() that is waiting for samples, since none will come until the device returns.
  arrived_.notify_all();
}

// One attempt to get the device back. A failure leaves no message, and stream_loop() tries again
// later.
void SoapyDevice::look_for_device() {
  try {
    const SoapySDR::KwargsList found = SoapySDR::Device::enumerate(options_.args);
    if (found.empty()) return;
    SoapySDR::Device* device = SoapySDR::Device::make(found.front());
    std::string error;
    double centre = 0.0;
    {
      // The lock ends with this block because configure() takes mutex_ itself, and locking it
      // twice on one thread would hang.
      std::lock_guard<std::mutex> lock(mutex_);
      centre = wanted_centre_.value_or(centre_);
    }
    // Set before configure(), so that close_stream() can release the device if a later step fails.
    device_ = device;
    if (!configure(device, centre, error) || !start_stream()) {
      close_stream();
      return;
    }
  } catch (const std::exception&) {
    close_stream();
    return;
  }
  take_log();
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = false;
  wanted_centre_.reset();
  // written_ goes on from where it stood, so this also rules out samples held from before the
  // loss.
  valid_from_ = settled_from_locked();
  note_locked("the device is back");
}

void SoapyDevice::stream_loop() {
  std::vector<std::uint8_t> buffer;
  auto last_samples = std::chrono::steady_clock::now();
  auto last_look = last_samples;
  while (!stop_) {
    if (device_ == nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_look >= kLookAgain) {
        last_look = now;
        look_for_device();
        // Read afresh, or the time spent without a device would count as silence and lose it again
        // at once.
        last_samples = std::chrono::steady_clock::now();
      } else {
        // Short naps rather than one of a second, so that the destructor's stop_ is seen soon.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    std::optional<double> retune;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied out and applied without the lock, as apply_tune() calls the driver and takes mutex_
      // itself.
      retune = wanted_centre_;
    }
    if (retune) apply_tune(*retune);
    // apply_tune() may have lost the device, and then there is no stream to read.
    if (device_ == nullptr) continue;
    const std::size_t mtu = std::max<std::size_t>(device_->getStreamMTU(stream_), 1024);
    // Sized on each pass, because a device that came back may have another transfer size.
    buffer.resize(mtu * bytes_);
    void* buffers[] = {buffer.data()};
    int flags = 0;
    long long time_ns = 0;
    int got = 0;
    try {
      got = device_->readStream(stream_, buffers, mtu, flags, time_ns, kReadTimeoutUs);
    } catch (const std::exception& e) {
      lose(std::string("the stream failed: ") + e.what());
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (got > 0) {
      append(buffer.data(), static_cast<std::size_t>(got));
      last_samples = now;
      continue;
    }
    // The stream goes on after an overflow, so it is counted and not treated as a loss.
    if (got == SOAPY_SDR_OVERFLOW) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (overflows_++ == 0) {
        note_locked("overflow, samples were lost (the count is given at the end of the run)");
      }
      continue;
    }
    // Timeouts alone are no fault until they add up: with reads of 0.1 s, about twenty in a row.
    // Other errors lose the device at once.
    if (got == SOAPY_SDR_TIMEOUT &&
        std::chrono::duration<double>(now - last_samples).count() < kSilentForS) {
      continue;
    }
    lose(got == SOAPY_SDR_TIMEOUT ? std::string("no samples came for two seconds (unplugged?)")
                                  : std::string("the stream failed: ") + SoapySDR::errToStr(got));
    // Puts the first look about a second after the loss, where an older last_look would start it
    // immediately.
    last_look = now;
  }
}

}  // namespace velnard
