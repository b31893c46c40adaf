/*
 * Registers a driver with SoapySDR, so that the code under test finds and opens it as it would a
 * real radio. One process-wide state behind a mutex is shared by tests and devices: a test puts in
 * the sky and the fault points, and the device adds its setting calls and the count of samples
 * sent. A read first checks for a fault, then waits until the wall clock makes samples due, then
 * computes them. Tuning and sample position belong to the device, while faults and the total
 * outlast it.
 */
#include "platform/soapy_test_device.h"

#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>

namespace velnard::testing {

// made is not set back, so it counts over the whole process; a test that wants the new devices
// takes the difference.
void TestDeviceState::reset(const TestSky& new_sky) {
  std::lock_guard<std::mutex> lock(mutex);
  sky = new_sky;
  plugged = true;
  cut_after = std::numeric_limits<std::uint64_t>::max();
  overflow_at = std::numeric_limits<std::uint64_t>::max();
  overflow_again = 0;
  streamed = 0;
  calls.clear();
}

std::vector<double> TestDeviceState::tunes() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<double> values;
  for (const auto& [name, value] : calls) {
    if (name == "frequency") values.push_back(value);
  }
  return values;
}

// A function-local static is built at first use, so it exists whichever static initialiser or
// thread asks first.
TestDeviceState& test_device() {
  static TestDeviceState state;
  return state;
}

namespace {

class TestDevice : public SoapySDR::Device {
 public:
  TestDevice() {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    ++test_device().made;
  }

  std::string getDriverKey() const override { return "velnardtest"; }
  std::string getHardwareKey() const override { return "velnardtest"; }

  std::vector<std::string> listAntennas(const int, const size_t) const override { return {"RX"}; }
  void setAntenna(const int, const size_t, const std::string&) override { note("antenna", 0); }

  bool hasGainMode(const int, const size_t) const override { return true; }
  void setGainMode(const int, const size_t, const bool automatic) override {
    note("gain mode", automatic ? 1 : 0);
  }
  void setGain(const int, const size_t, const double value) override { note("gain", value); }
  SoapySDR::Range getGainRange(const int, const size_t) const override {
    return SoapySDR::Range(0, 50);
  }

  void setFrequency(const int, const size_t, const double frequency,
                    const SoapySDR::Kwargs&) override {
    note("frequency", frequency);
    centre_ = frequency;
  }
  double getFrequency(const int, const size_t) const override { return centre_; }
  bool hasFrequencyCorrection(const int, const size_t) const override { return true; }
  void setFrequencyCorrection(const int, const size_t, const double ppm) override {
    note("ppm", ppm);
  }

  void setSampleRate(const int, const size_t, const double rate) override {
    note("rate", rate);
    rate_ = rate;
  }
  double getSampleRate(const int, const size_t) const override { return rate_; }
  SoapySDR::RangeList getSampleRateRange(const int, const size_t) const override {
    return {SoapySDR::Range(225e3, 300e3), SoapySDR::Range(900e3, 3.2e6)};
  }

  std::string getNativeStreamFormat(const int, const size_t, double& full_scale) const override {
    full_scale = 32767;
    return SOAPY_SDR_CS16;
  }
  std::vector<std::string> getStreamFormats(const int, const size_t) const override {
    return {SOAPY_SDR_CS16};
  }
  SoapySDR::Stream* setupStream(const int, const std::string& format, const std::vector<size_t>&,
                                const SoapySDR::Kwargs&) override {
    if (format != SOAPY_SDR_CS16) throw std::runtime_error("CS16 only");
    // The device serves as its own stream handle. The stream methods ignore that argument, so
    // closeStream has nothing to free.
    return reinterpret_cast<SoapySDR::Stream*>(this);
  }
  void closeStream(SoapySDR::Stream*) override {}
  size_t getStreamMTU(SoapySDR::Stream*) const override { return 4096; }
  int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override {
    // Restarts the sample clock but not state.streamed: the fault points count across activations
    // until reset.
    started_ = std::chrono::steady_clock::now();
    made_ = 0;
    return 0;
  }
  int deactivateStream(SoapySDR::Stream*, const int, const long long) override { return 0; }

  int readStream(SoapySDR::Stream*, void* const* buffs, const size_t n, int& flags, long long&,
                 const long timeout_us) override {
    flags = 0;
    TestDeviceState& state = test_device();
    {
      // The lock is let go before the wait below, so a test can change the state while a read is
      // waiting.
      std::lock_guard<std::mutex> lock(state.mutex);
      if (!state.plugged) return SOAPY_SDR_STREAM_ERROR;
      // Checked between blocks, so the cut can come late: with cut_after 1000, a block of 4096
      // still goes out whole. Plugging in again also needs a later cut_after, since streamed stays
      // past it.
      if (state.streamed >= state.cut_after) {
        state.plugged = false;
        return SOAPY_SDR_STREAM_ERROR;
      }
      if (state.streamed >= state.overflow_at) {
        // The next mark counts from the samples sent so far: 12288 sent and overflow_again 5000
        // give 17288, while 0 means once. made_ does not move, so an overflow is reported but no
        // samples are skipped.
        state.overflow_at = state.overflow_again ? state.streamed + state.overflow_again
                                                 : std::numeric_limits<std::uint64_t>::max();
        return SOAPY_SDR_OVERFLOW;
      }
    }
    // Real time: the samples due by now, waiting for some when none are.
    auto due = [&] {
      // At 250 kHz, 10 ms after activation 2500 samples are due, less those already made and at
      // most n. A slow reader gets the backlog in later calls.
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      const auto reached = static_cast<std::uint64_t>(elapsed * rate_);
      return reached > made_ ? std::min<std::uint64_t>(reached - made_, n) : 0;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
    while (due() == 0) {
      if (std::chrono::steady_clock::now() >= give_up) return SOAPY_SDR_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const std::size_t count = due();
    auto* out = static_cast<std::int16_t*>(buffs[0]);
    std::lock_guard<std::mutex> lock(state.mutex);
    for (std::size_t i = 0; i < count; ++i) {
      // Taken from the sample index, not a running sum, so rounding does not pile up.
      const double t = static_cast<double>(made_ + i) / rate_;
      std::complex<double> z(state.sky.dc + state.sky.noise * normal_(noise_),
                             state.sky.noise * normal_(noise_));
      // With the centre at 100 MHz, a carrier at 100.05 MHz turns at 50 kHz, one turn in five
      // samples at 250 kHz. Nothing filters, so an offset past half the rate folds back into the
      // band.
      for (const TestSky::Carrier& c : state.sky.carriers) {
        // The phase is the carrier's own, so it runs on across a retune.
        z += std::polar(c.amplitude, 2.0 * std::numbers::pi * std::fmod((c.hz - centre_) * t, 1.0));
      }
      out[2 * i] = clip(z.real());
      out[2 * i + 1] = clip(z.imag());
    }
    made_ += count;
    state.streamed += count;
    return static_cast<int>(count);
  }

 private:
  static std::int16_t clip(double x) {
    // 0.5 becomes 16384; 1.2 would be 39320 and is held at 32767. The limits are symmetric, so
    // -32768 is never produced.
    return static_cast<std::int16_t>(std::clamp(std::lround(x * 32767.0), -32767L, 32767L));
  }
  // Takes the mutex, which is not recursive, so call it with the lock free.
  void note(const char* name, double value) {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    test_device().calls.emplace_back(name, value);
  }

  double centre_ = 100e6;
  double rate_ = 250e3;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t made_ = 0;
  // The seed is fixed, so a new device draws the same noise values in the same order.
  std::mt19937_64 noise_{1420};
  std::normal_distribution<double> normal_;
};

SoapySDR::KwargsList find_test_devices(const SoapySDR::Kwargs& args) {
  auto driver = args.find("driver");
  if (driver != args.end() && driver->second != "velnardtest") return {};
  std::lock_guard<std::mutex> lock(test_device().mutex);
  if (!test_device().plugged) return {};
  return {{{"driver", "velnardtest"}, {"label", "VELNARD test sky"}, {"serial", "T1"}}};
}

SoapySDR::Device* make_test_device(const SoapySDR::Kwargs&) {
  return new TestDevice;
}

// Its constructor registers the driver during static initialisation, so no test has to call a
// set-up function.
const SoapySDR::Registry registration("velnardtest", &find_test_devices, &make_test_device,
                                      SOAPY_SDR_ABI_VERSION);

}  // namespace
}  // namespace velnard::testing
