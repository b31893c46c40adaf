// The software receiver on a live SDR: SoapySDR's own library with the test
// device registered in its registry, streaming a synthetic sky in real time.
#include "platform/backends/sdr/sdr_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/backends/host/host_timebase.h"
#include "platform/sdr_spectrum.h"
#include "platform/soapy_test_device.h"
#include "support/fakes.h"
#include "support/pty_peer.h"

namespace velnard {
namespace {

using testing::AudioSpectrum;
using testing::Bytes;
using testing::test_device;
using testing::TestSky;

// About 8196.7 Hz, so 8192 samples take one second and an FFT bin over them is about 1 Hz wide.
constexpr double kCardRate = 1000000.0 / 122;  // SAMPLERATE 8192
constexpr double kSdrRate = 250000.0;
// 3906.25 Hz, the distance the received band has to keep from the centre, where the DC spike sits.
constexpr double kGuard = kSdrRate / 64;
constexpr double kPowerOnCentre = 1420e6 - 2 * kGuard;

// The frequency goes out as five BCD bytes, lowest digit pair first: 1420010000 Hz becomes 00 00
// 01 20 14. Hertz are rounded to whole ones, and digits above the tenth would be dropped.
Bytes frequency_frame(double hz, std::uint8_t to = 0x34) {
  Bytes frame = {0xFE, 0xFE, to, 0xE0, 0x05};
  auto rest = static_cast<long long>(std::llround(hz));
  for (int i = 0; i < 5; ++i, rest /= 100)
    frame.push_back(static_cast<std::uint8_t>((rest % 100 / 10) << 4 | rest % 10));
  frame.push_back(0xFD);
  return frame;
}

Bytes mode_frame(std::uint8_t mode, std::uint8_t to = 0x34) {
  return {0xFE, 0xFE, to, 0xE0, 0x06, mode, 0x01, 0xFD};
}

// The level is sent as hundreds in one byte and the two lower digits as BCD in the next: 128
// becomes 01 28.
Bytes af_frame(int level) {
  return {0xFE,
          0xFE,
          0x34,
          0xE0,
          0x14,
          0x01,
          static_cast<std::uint8_t>(level / 100),
          static_cast<std::uint8_t>((level % 100 / 10) << 4 | level % 10),
          0xFD};
}

struct Live {
  HostTimebase time;
  testing::FakeConsole console;
  // Declared last so that it is destroyed first: it still writes warnings to the console while it
  // closes.
  std::unique_ptr<SdrReceiver> receiver;

  explicit Live(const TestSky& sky, SoapyDeviceOptions options = {}) {
    // The reset comes before the open, so the tunes and calls recorded afterwards belong to this
    // receiver alone.
    test_device().reset(sky);
    options.args = "driver=velnardtest";
    options.rate_hz = kSdrRate;
    std::string error;
    auto device = SoapyDevice::open(options, error);
    // A constructor cannot use ASSERT, so a failed open leaves receiver null and each test checks
    // it before going on.
    EXPECT_TRUE(device) << error;
    if (device) {
      receiver = std::make_unique<SdrReceiver>(time, std::move(device), console,
                                               [](double t) { return t; });
    }
  }

  // The echo and the reply of one frame; returns the reply's status byte.
  std::uint8_t send(const Bytes& frame) {
    for (std::uint8_t b : frame)
      receiver->send(b);
    Bytes heard;
    // A reply has six bytes, FE FE, the two addresses, the status and FD, and follows the echo of
    // the whole frame. The status is therefore at frame.size() + 4. Reading exactly this many
    // leaves nothing of it for the next send().
    while (heard.size() < frame.size() + 6) {
      const std::uint16_t word = receiver->receive();
      // A set high byte means no clean byte came, such as at a time-out; send() then returns 0,
      // which is neither FB nor FA.
      if (word >> 8) break;
      heard.push_back(static_cast<std::uint8_t>(word));
    }
    return heard.size() == frame.size() + 6 ? heard[frame.size() + 4] : 0;
  }

  // One transfer of n samples at the card's rate.
  std::vector<std::uint8_t> capture(std::size_t n) {
    std::vector<std::uint8_t> samples(n);
    std::size_t got = 0;
    receiver->start(kCardRate, time.now());
    // Samples arrive in real time, about one second for 8192, and each read may bring only some of
    // them. The limit ends the test if the stream stalls; the samples not received then stay 0.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got < n && std::chrono::steady_clock::now() < give_up)
      got += receiver->read(samples.data() + got, n - got, 0.05);
    receiver->stop(true);
    EXPECT_EQ(got, n);
    return samples;
  }

  // Counts occurrences in all the text warned so far, not warnings. Searching for a line feed
  // therefore counts lines.
  int warnings_containing(const std::string& text) const {
    int count = 0;
    for (std::size_t at = console.warned().find(text); at != std::string::npos;
         at = console.warned().find(text, at + 1))
      ++count;
    return count;
  }
};

// The mean is taken off, so the offset of 128 in unsigned samples adds nothing. The samples must
// not be empty, as their number is the divisor.
double deviation(const std::vector<std::uint8_t>& samples) {
  double sum = 0, sum2 = 0;
  for (std::uint8_t s : samples) {
    sum += s;
    sum2 += double(s) * s;
  }
  const double n = static_cast<double>(samples.size());
  return std::sqrt(sum2 / n - (sum / n) * (sum / n));
}

// A lone tone's amplitude in sample steps: it holds all the variance.
double amplitude(const std::vector<std::uint8_t>& samples) {
  return std::sqrt(2.0) * deviation(samples);
}

TEST(SdrReceiver, HearsTheUpperSidebandOfItsDialAtTheDocumentedGain) {
  const double dial = 1420010000.0;
  // The carrier below the dial is ten times stronger, so a poor sideband filter would show at 1500
  // Hz.
  Live live({{{dial + 1000, 0.003}, {dial - 1500, 0.03}}, 0.005});
  ASSERT_TRUE(live.receiver);
  EXPECT_EQ(live.send(frequency_frame(dial)), 0xFB);
  AudioSpectrum heard(live.capture(8192), kCardRate);
  EXPECT_GT(heard.level_at(1000), 1000) << "the carrier 1000 Hz above the dial";
  EXPECT_LT(heard.level_at(1500), 20) << "the stronger one 1500 Hz below it (LSB)";
  // The peak may be off by one and a half bins, about 1.5 Hz.
  EXPECT_NEAR(heard.peak_hz(), 1000, kCardRate / 8192 * 1.5);

  // The gain: a carrier of amplitude a comes out at a * sqrt(2 Fs / R); noise keeps its level.
  const double gain = std::sqrt(2 * kSdrRate / kCardRate);
  {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    // The sky is changed under the device's mutex with the receiver still open. It has no noise,
    // because amplitude() puts all the variance down to the tone.
    test_device().sky = {{{dial + 2000, 0.01}}, 0.0};
  }
  EXPECT_NEAR(amplitude(live.capture(8192)), 0.01 * gain * 128, 0.1 * 0.01 * gain * 128);
  {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    // Noise alone: a deviation of 0.04 * 128, or 5.12 steps, without the factor of 7.81 that a
    // carrier gets.
    test_device().sky = {{}, 0.04};
  }
  EXPECT_NEAR(deviation(live.capture(8192)), 0.04 * 128, 0.1 * 0.04 * 128);
}

TEST(SdrReceiver, TuningWithinTheSpanNeverRetunesAndOutsideItRetunesOnce) {
  Live live({{{1421002000.0, 0.003}}, 0.005});
  ASSERT_TRUE(live.receiver);
  // Opening the device tunes it once; the scan must leave this list as it is.
  ASSERT_EQ(test_device().tunes(), std::vector<double>{kPowerOnCentre});
  // A 250-channel scan 200 Hz apart from 1420 MHz, a block every 50 channels.
  for (int channel = 0; channel < 250; ++channel) {
    // The last channel is at 1420049800 Hz, 57.6 kHz above the centre. With its band it stays
    // within the 125 kHz that the span reaches on either side.
    ASSERT_EQ(live.send(frequency_frame(1420e6 + 200.0 * channel)), 0xFB);
    if (channel % 50 == 0) live.capture(2048);
  }
  EXPECT_EQ(test_device().tunes(), std::vector<double>{kPowerOnCentre});

  // This dial is about 1 MHz away, far outside the span, so the centre moves to two guards below
  // it. The carrier at 1421002000 Hz is then heard at 2000 Hz.
  EXPECT_EQ(live.send(frequency_frame(1421e6)), 0xFB);
  AudioSpectrum heard(live.capture(8192), kCardRate);
  EXPECT_EQ(test_device().tunes(), (std::vector<double>{kPowerOnCentre, 1421e6 - 2 * kGuard}));
  EXPECT_GT(heard.level_at(2000), 1000);
}

TEST(SdrReceiver, TheDcSpikeNeverLandsInTheBand) {
  Live live({{}, 0.005, 0.2});
  ASSERT_TRUE(live.receiver);
  // Dials whose band would hold the spike of the centre they are sent at.
  for (double below_centre : {1000.0, 3000.0, -500.0}) {
    // Taken before the dial is sent, since the frame itself may move the centre.
    const double centre = test_device().tunes().back();
    // A dial 1000 or 3000 Hz below the centre has the spike inside its band of about 4098 Hz. One
    // 500 Hz above it has the spike outside, but nearer than the guard.
    const double dial = centre - below_centre;
    ASSERT_EQ(live.send(frequency_frame(dial)), 0xFB);
    AudioSpectrum heard(live.capture(4096), kCardRate);
    const double now_centre = test_device().tunes().back();
    // The whole band, from the dial up to half the card's rate above it, must lie a guard or more
    // to one side of the centre.
    EXPECT_TRUE(dial >= now_centre + kGuard || dial + kCardRate / 2 <= now_centre - kGuard)
        << "dial " << dial << ", centre " << now_centre;
    // Without a retune the spike would be heard at below_centre. For the negative case that is no
    // audio frequency, so there is nothing to look up.
    if (below_centre > 0) {
      EXPECT_LT(heard.level_at(below_centre), 20);
    }
  }
}

TEST(SdrReceiver, AfLevelScalesTheAudioAndZeroIsSilence) {
  const double dial = 1420020000.0;
  Live live({{{dial + 1500, 0.01}}, 0.0});
  ASSERT_TRUE(live.receiver);
  live.send(frequency_frame(dial));
  const double full = amplitude(live.capture(8192));
  EXPECT_EQ(live.send(af_frame(0)), 0xFB);
  const std::vector<std::uint8_t> silent = live.capture(8192);
  // At level 0 every sample must be exactly the midpoint.
  EXPECT_EQ(std::count(silent.begin(), silent.end(), 128), 8192);
  EXPECT_EQ(live.send(af_frame(128)), 0xFB);
  // The scale is linear: 128 / 255 gives about half the full amplitude.
  EXPECT_NEAR(amplitude(live.capture(8192)), full * 128 / 255, 0.05 * full);
}

TEST(SdrReceiver, TakesUpperSidebandAndRefusesEveryOtherModeWithFaAndOneWarning) {
  Live live({{}, 0.005});
  ASSERT_TRUE(live.receiver);
  EXPECT_EQ(live.send(mode_frame(0x01)), 0xFB);
  // RADIO 8 sends FM to address 08: answered from 08, refused.
  EXPECT_EQ(live.send(mode_frame(0x05, 0x08)), 0xFA);
  // The same refusal again gets FA but adds no second line to the warnings.
  EXPECT_EQ(live.send(mode_frame(0x05, 0x08)), 0xFA);
  // A refused mode leaves the one in use unchanged.
  EXPECT_EQ(live.receiver->mode(), 0x01);
  EXPECT_EQ(live.warnings_containing("\n"), 1) << live.console.warned();
  EXPECT_EQ(live.warnings_containing("refuses mode 05 (FM)"), 1);
  EXPECT_EQ(live.send(mode_frame(0x00)), 0xFA);  // LSB: a line of its own
  EXPECT_EQ(live.warnings_containing("\n"), 2);
}

TEST(SdrReceiver, ACutStreamIsReportedOnceHeardAsSilenceAndPickedUpAgain) {
  const double dial = 1420010000.0;
  Live live({{{dial + 1000, 0.01}}, 0.0});
  ASSERT_TRUE(live.receiver);
  live.send(frequency_frame(dial));
  live.capture(2048);
  {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    // 50000 samples at 250 kHz last 0.2 s. The next capture takes about a second, so its last 2048
    // samples, a quarter of a second, fall well after the cut.
    test_device().cut_after = test_device().streamed + 50000;  // 0.2 s on
  }
  const std::vector<std::uint8_t> cut = live.capture(8192);
  EXPECT_EQ(std::count(cut.end() - 2048, cut.end(), 128), 2048) << "silence after the cut";
  // A second capture during the same cut must not repeat the warning.
  live.capture(2048);
  EXPECT_EQ(live.warnings_containing("the card hears silence until the device returns"), 1)
      << live.console.warned();

  {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    test_device().plugged = true;
    test_device().cut_after = std::numeric_limits<std::uint64_t>::max();
  }
  double level = 0;
  // The device's return takes an unknown time, so up to eight captures of about half a second are
  // tried until the carrier is heard.
  for (int attempt = 0; attempt < 8 && level < 1000; ++attempt)
    level = AudioSpectrum(live.capture(4096), kCardRate).level_at(1000);
  EXPECT_GT(level, 1000) << live.console.warned();
  EXPECT_EQ(live.warnings_containing("the device is back"), 1);
  EXPECT_EQ(live.warnings_containing("the card hears silence"), 1);
  EXPECT_EQ(test_device().tunes().back(), kPowerOnCentre) << "set up again at its centre";
}

TEST(SdrReceiver, OverflowsAreReportedOnceAndCountedAtTheEnd) {
  Live live({{}, 0.005});
  ASSERT_TRUE(live.receiver);
  {
    std::lock_guard<std::mutex> lock(test_device().mutex);
    // The first overflow comes 0.08 s on, well within the capture of about a second.
    test_device().overflow_at = test_device().streamed + 20000;
    test_device().overflow_again = 40000;
  }
  live.capture(8192);
  EXPECT_EQ(live.warnings_containing("overflow, samples were lost"), 1) << live.console.warned();
  // Destroying the receiver writes the closing counts; the console outlives it and can still be
  // read.
  live.receiver.reset();
  EXPECT_NE(live.console.warned().find("overflows and 0 dropped samples during the run"),
            std::string::npos)
      << live.console.warned();
}

TEST(SoapyDevice, AnUnknownDeviceIsNamedWithTheDevicesFound) {
  test_device().reset({});
  SoapyDeviceOptions options;
  options.args = "driver=nosuch";
  std::string error;
  EXPECT_FALSE(SoapyDevice::open(options, error));
  EXPECT_EQ(error,
            "velnard: VELNARD_SDR=driver=nosuch: no such device; SoapySDR found "
            "driver=velnardtest,label=VELNARD test sky,serial=T1");
}

TEST(SoapyDevice, WhatTheDeviceLacksIsRefusedWithWhatItHas) {
  struct Case {
    std::optional<double> rate_hz, gain_db;
    std::string antenna;
    const char* says;
  };
  // Empty braces leave a setting unasked, so each case fails for one reason. The rate of 0.5 MS/s
  // falls in the gap between the two ranges, and 60 dB is above the top of 50.
  for (const Case& c : {Case{5e5,
                             {},
                             "",
                             "VELNARD_SDR_RATE=500000 is not a rate it has; it has "
                             "0.225..0.3, 0.9..3.2 MS/s"},
                        Case{{},
                             60.0,
                             "",
                             "VELNARD_SDR_GAIN=60.000000 dB is outside its gain, "
                             "0..50 dB"},
                        Case{{}, {}, "LNA", "it has no antenna LNA; it has RX"}}) {
    test_device().reset({});
    SoapyDeviceOptions options;
    options.args = "driver=velnardtest";
    options.rate_hz = c.rate_hz;
    options.gain_db = c.gain_db;
    options.antenna = c.antenna;
    std::string error;
    EXPECT_FALSE(SoapyDevice::open(options, error));
    EXPECT_EQ(error, std::string("velnard: VELNARD_SDR=driver=velnardtest: "
                                 "driver=velnardtest,label=VELNARD test sky,serial=T1: ") +
                         c.says);
  }
}

TEST(SoapyDevice, IsSetUpAsAsked) {
  using Calls = std::vector<std::pair<std::string, double>>;
  test_device().reset({});
  SoapyDeviceOptions options;
  options.args = "driver=velnardtest";
  options.rate_hz = kSdrRate;
  options.gain_db = 30;
  options.ppm = -1.5;
  options.antenna = "RX";
  std::string error;
  auto device = SoapyDevice::open(options, error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(device->format(), IqFormat::ci16_le);
  // The list is compared in order. Automatic gain is switched off before the gain is set, and the
  // frequency comes last.
  EXPECT_EQ(test_device().calls, (Calls{{"rate", kSdrRate},
                                        {"ppm", -1.5},
                                        {"antenna", 0},
                                        {"gain mode", 0},
                                        {"gain", 30},
                                        {"frequency", kPowerOnCentre}}));
  // The first device is closed before the record is cleared, so that nothing from it can get into
  // the second list.
  device.reset();
  test_device().reset({});
  options.gain_db.reset();
  options.ppm.reset();
  options.antenna.clear();
  device = SoapyDevice::open(options, error);
  ASSERT_TRUE(device) << error;
  // Without a gain, automatic gain is switched on. An unset ppm or antenna makes no call at all.
  EXPECT_EQ(test_device().calls,
            (Calls{{"rate", kSdrRate}, {"gain mode", 1}, {"frequency", kPowerOnCentre}}));
}

}  // namespace
}  // namespace velnard
