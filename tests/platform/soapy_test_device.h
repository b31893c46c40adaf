// A SoapySDR device for the tests, registered in SoapySDR's own registry as
// driver=velnardtest: it streams a synthetic sky (carriers at radio
// frequencies, Gaussian noise, a DC spike) in real time as CS16, records every
// tune and gain call, and can be cut off (unplugged), plugged back in, or made
// to overflow.
#pragma once

#include <SoapySDR/Device.hpp>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velnard::testing {

struct TestSky {
  struct Carrier {
    double hz;
    double amplitude;  // full scale 1
  };
  std::vector<Carrier> carriers;
  double noise = 0.01;  // standard deviation of I and of Q, full scale 1
  double dc = 0.0;      // the tuner's DC spike, added to I
};

struct TestDeviceState {
  std::mutex mutex;
  TestSky sky;
  bool plugged = true;
  // Stream so many samples, then fail as an unplugged device does.
  std::uint64_t cut_after = std::numeric_limits<std::uint64_t>::max();
  // Report an overflow once this many samples have streamed (then move it on by `again`).
  std::uint64_t overflow_at = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t overflow_again = 0;
  std::uint64_t streamed = 0;
  // Every call that sets the device up: "frequency", "gain", "gain mode",
  // "rate", "ppm", "antenna", with its value (the antenna's as 0).
  std::vector<std::pair<std::string, double>> calls;
  int made = 0;  // devices made so far

  // A fresh device: plugged in, nothing recorded, the sky given.
  void reset(const TestSky& new_sky);
  std::vector<double> tunes();  // the "frequency" calls' values
};

TestDeviceState& test_device();

}  // namespace velnard::testing
