// An SDR through SoapySDR, streaming wideband IQ into a ring for the software
// receiver.
//
// The device streams from opening to closing, read by a thread of its own, so
// its driver never overflows while the card is idle between transfers. The
// ring numbers samples as they arrive and keeps the latest second or so; the
// receiver takes them by number. A retune drops what the driver still holds and
// the samples of the settling time, so every sample held is at one centre.
//
// Faults are noted for the receiver to report on its own thread: the driver's
// overflows (the first, and the count at the end), samples dropped because the
// receiver fell a ring behind, and a device that stops delivering (unplugged):
// it is closed, looked for once a second and opened again when it is back.
#pragma once

#include <SoapySDR/Device.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/backends/sdr/iq_format.h"

namespace velnard {

struct SoapyDeviceOptions {
  std::string args;               // SoapySDR device arguments; empty: the first device found
  std::optional<double> gain_db;  // none: automatic gain where the device has it
  std::optional<double> rate_hz;  // none: 2.4 MS/s or the nearest the device offers
  std::optional<double> ppm;
  std::string antenna;      // empty: the device's own choice
  double dial_hz = 1420e6;  // the receiver's dial at power-on: the centre follows the plan
};

class SoapyDevice {
 public:
  // Null, with the one-line message in `error`, when the device cannot be found or
  // set up as asked; the message lists the devices SoapySDR found.
  static std::unique_ptr<SoapyDevice> open(const SoapyDeviceOptions& options, std::string& error);
  ~SoapyDevice();
  SoapyDevice(const SoapyDevice&) = delete;
  SoapyDevice& operator=(const SoapyDevice&) = delete;

  double rate_hz() const { return rate_hz_; }
  IqFormat format() const { return format_; }

  // Moves the hardware centre; it takes effect on the stream thread.
  void tune(double centre_hz);
  // The centre of the samples held (or of the last tune asked for).
  double centre_hz() const;

  struct Held {
    std::uint64_t from = 0;  // the oldest sample held at the present centre
    std::uint64_t to = 0;    // one past the newest
    double centre_hz = 0.0;
    bool lost = false;  // the device is gone: nothing more arrives until it is back
  };
  Held held() const;

  // Up to n samples from `position` into `out` (bytes of format()), waiting up to
  // wait_s for the first. A position no longer held moves on to the oldest held
  // (the samples skipped are counted as dropped). Returns how many were copied.
  std::size_t read(std::uint64_t& position, std::size_t n, double wait_s, std::uint8_t* out);

  // Lines to report, oldest first, since the last call.
  std::vector<std::string> take_messages();
  // The line about overflows and dropped samples for the end of the run, or empty.
  std::string totals_line() const;

 private:
  SoapyDevice(const SoapyDeviceOptions& options, SoapySDR::Device* device, std::string name);
  bool configure(SoapySDR::Device* device, double centre_hz, std::string& error);
  void stream_loop();
  bool start_stream();
  void close_stream();
  void apply_tune(double centre_hz);
  void lose(const std::string& why);
  void look_for_device();
  // With mutex_ held: a line for the receiver to report, and the first sample
  // settled after a retune or a return that is made now.
  void note_locked(const std::string& line);
  std::uint64_t settled_from_locked() const;
  void append(const std::uint8_t* bytes, std::size_t n);

  SoapyDeviceOptions options_;
  SoapySDR::Device* device_;
  SoapySDR::Stream* stream_ = nullptr;
  std::string name_;
  std::string stream_format_;
  IqFormat format_ = IqFormat::ci16_le;
  double rate_hz_ = 0.0;
  std::size_t bytes_ = 4;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::uint8_t> ring_;
  std::size_t capacity_ = 0;      // samples
  std::uint64_t written_ = 0;     // samples that arrived
  std::uint64_t valid_from_ = 0;  // the first at the present centre, settled
  double centre_ = 0.0;
  std::optional<double> wanted_centre_;
  bool lost_ = false;
  std::vector<std::string> messages_;
  std::uint64_t overflows_ = 0;
  std::uint64_t dropped_ = 0;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velnard
