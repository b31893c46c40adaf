// The simulated sky: its settings text and what the receiver hears of it.
#include "platform/backends/audio/sky_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "capture/tone_spectrum.h"

namespace velnard {
namespace {

using testing::strongest_tone;

// 0x86 is 134, so the rate is 1000000 / 122, about 8196.72 Hz. A 2048-sample spectrum then has
// steps of about 4 Hz and ends at half the rate, about 4098 Hz.
constexpr double kRate = 1000000.0 / (256 - 0x86);  // the card at SAMPLERATE 8192
constexpr double kT0 = 1000000000.0;

// The frequency is a public field so that a test can retune between captures. The source gets a
// pointer to the dial, so the dial has to outlive it.
struct FixedDial : ReceiverDial {
  double hz;
  explicit FixedDial(double tuned) : hz(tuned) {}
  double tuned_hz() const override { return hz; }
  int mode() const override { return 1; }
  int af_level() const override { return 128; }
};

// Runs one transfer begun at t_s. The default length is the 2048 that bin_of reckons with, and
// strongest_tone gets only a pointer, so it cannot notice a shorter capture.
std::vector<std::uint8_t> capture(SkySource& sky, double t_s, std::size_t n = 2048) {
  std::vector<std::uint8_t> samples(n);
  sky.start(kRate, t_s);
  EXPECT_EQ(sky.read(samples.data(), n, 0.0), n);
  return samples;
}

// Bins count from 1, with 0 Hz in bin 1: 2000 Hz gives 2000 * 2048 / 8196.72 = 499.71, rounded to
// 500, so bin 501.
int bin_of(double audio_hz) {
  return 1 + static_cast<int>(std::lround(audio_hz * 2048 / kRate));
}

SkySource sky_of(const std::string& text, const ReceiverDial* dial = nullptr) {
  SkySettings settings;
  EXPECT_EQ(parse_sky(text, settings), std::nullopt) << text;
  return SkySource(settings, dial);
}

TEST(ParseSky, ReadsNoiseAndCarriers) {
  SkySettings sky;
  ASSERT_EQ(parse_sky("noise=12,1420002000", sky), std::nullopt);
  EXPECT_EQ(sky.noise_sigma, 12.0);
  ASSERT_EQ(sky.carriers.size(), 1u);
  EXPECT_EQ(sky.carriers[0].frequency_hz, 1420002000.0);
  EXPECT_EQ(sky.carriers[0].drift_hz_per_s, 0.0);
  EXPECT_EQ(sky.carriers[0].amplitude, 6.0);

  // `sky` still holds the carrier of the parse before; two carriers afterwards, not three, show
  // that a parse replaces the list.
  ASSERT_EQ(parse_sky("1420001500.5/-0.25, noise=3.5 ,1420003000/2/40", sky), std::nullopt);
  EXPECT_EQ(sky.noise_sigma, 3.5);
  ASSERT_EQ(sky.carriers.size(), 2u);
  EXPECT_EQ(sky.carriers[0].frequency_hz, 1420001500.5);
  EXPECT_EQ(sky.carriers[0].drift_hz_per_s, -0.25);
  EXPECT_EQ(sky.carriers[1].amplitude, 40.0);

  // A carrier with a window: on from 600 s for 480 s; without FOR_S, on from FROM_S to the end.
  ASSERT_EQ(parse_sky("1420001000/-0.12/4/600/480,1420002000/0/6/30", sky), std::nullopt);
  ASSERT_EQ(sky.carriers.size(), 2u);
  EXPECT_EQ(sky.carriers[0].amplitude, 4.0);
  EXPECT_EQ(sky.carriers[0].from_s, 600.0);
  EXPECT_EQ(sky.carriers[0].for_s, 480.0);
  EXPECT_EQ(sky.carriers[1].from_s, 30.0);
  EXPECT_EQ(sky.carriers[1].for_s, HUGE_VAL);
  EXPECT_EQ(sky.carriers[0].drift_hz_per_s, -0.12);

  ASSERT_EQ(parse_sky("", sky), std::nullopt);
  EXPECT_EQ(sky.noise_sigma, 12.0);
  EXPECT_TRUE(sky.carriers.empty());
}

TEST(ParseSky, RefusesMalformedItemsNamingTheVariable) {
  for (const char* text :
       {"noise=", "noise=-1", "noise=loud", "1420002000/", "1420002000/1/2/3/4/5", "carrier", "0",
        "-1420002000", "1420002000/0/-6", "1420002000/0/6/-1", "1420002000/0/6/0/0",
        "1420002000/0/6/10/", "1e400", "1420002000,", ",1420002000", "noise=12;1420002000"}) {
    SkySettings sky;
    auto problem = parse_sky(text, sky);
    ASSERT_TRUE(problem) << text;
    // rfind from position 0 can match only at the very start, so this is a starts-with test. It
    // stops at the opening quote and leaves open which part is quoted.
    EXPECT_EQ(problem->rfind(std::string("velnard: VELNARD_SKY=") + text + ": '", 0), 0u)
        << *problem;
    EXPECT_NE(problem->find("noise=SIGMA or FREQ_HZ[/DRIFT_HZ_PER_S[/AMPLITUDE[/FROM_S[/FOR_S]]]]"),
              std::string::npos);
  }
}

TEST(SkySource, NoiseIsGaussianAround128) {
  SkySource sky = sky_of("noise=12");
  std::vector<std::uint8_t> s = capture(sky, kT0, 200000);
  const double mean = std::accumulate(s.begin(), s.end(), 0.0) / s.size();
  double var = 0;
  for (std::uint8_t v : s)
    var += (v - mean) * (v - mean);
  // Over 200000 samples the mean scatters by about 12 / sqrt(200000) = 0.027, so 0.2 leaves ample
  // room for chance.
  EXPECT_NEAR(mean, 128.0, 0.2);
  EXPECT_NEAR(std::sqrt(var / s.size()), 12.0, 0.2);
}

TEST(SkySource, CarrierIsHeardAboveTheDialInsideTheBandOnly) {
  // Without a receiver the dial stays at 1420.0000 MHz.
  SkySource sky = sky_of("noise=12,1420002000");
  auto peak = strongest_tone(capture(sky, kT0).data());
  EXPECT_NEAR(peak.bin, bin_of(2000), 1);
  EXPECT_GT(peak.ratio, 50);

  struct Case {
    double dial_hz;
    bool heard;
  };
  // The tone is the carrier less the dial: 1000 and 3500 Hz are heard, -500 Hz is below the dial,
  // and 5000 Hz is beyond half the rate, where it would otherwise fold back to about 3197 Hz.
  for (Case c : {Case{1420001000, true}, Case{1419998500, true}, Case{1420002500, false},
                 Case{1419997000, false}}) {
    FixedDial dial(c.dial_hz);
    SkySource tuned = sky_of("noise=12,1420002000", &dial);
    peak = strongest_tone(capture(tuned, kT0).data());
    if (c.heard) {
      EXPECT_NEAR(peak.bin, bin_of(1420002000 - c.dial_hz), 1) << c.dial_hz;
      EXPECT_GT(peak.ratio, 50) << c.dial_hz;
    } else {
      EXPECT_LT(peak.ratio, 20) << c.dial_hz;  // noise only
    }
  }
}

TEST(SkySource, DialIsReadAtEachTransfer) {
  FixedDial dial(1420000000);
  SkySource sky = sky_of("noise=12,1420002000", &dial);
  EXPECT_NEAR(strongest_tone(capture(sky, kT0).data()).bin, bin_of(2000), 1);
  // The carrier does not drift, so only a fresh reading of the dial can move the tone from 2000 to
  // 1000 Hz.
  dial.hz = 1420001000;
  EXPECT_NEAR(strongest_tone(capture(sky, kT0 + 3).data()).bin, bin_of(1000), 1);
}

TEST(SkySource, CarrierDriftsFromTheFirstTransfer) {
  SkySource sky = sky_of("noise=12,1420001000/10");
  EXPECT_NEAR(strongest_tone(capture(sky, kT0).data()).bin, bin_of(1000), 1);
  EXPECT_NEAR(strongest_tone(capture(sky, kT0 + 100).data()).bin, bin_of(2000), 1);
}

TEST(SkySource, CarrierWithAWindowIsOnOnlyThenAndStartsAtItsFrequency) {
  // On 100 s after the first transfer, for 50 s, at 1420001000 Hz then, rising 10 Hz/s.
  SkySource sky = sky_of("noise=12,1420001000/10/6/100/50");
  struct Case {
    double after_s;
    bool heard;
    double audio_hz;
  };
  // The capture at 0 s must come first, as it sets the start the others count from. Drift counts
  // from the window's opening: 30 s in gives 1300 Hz, not 2300. A capture lasts 0.25 s, so the one
  // at 149 s ends inside the window.
  for (Case c :
       {Case{0, false, 0}, Case{99, false, 0}, Case{100, true, 1000}, Case{130, true, 1300},
        Case{149, true, 1490}, Case{150.5, false, 0}, Case{400, false, 0}}) {
    const auto peak = strongest_tone(capture(sky, kT0 + c.after_s).data());
    if (c.heard) {
      EXPECT_NEAR(peak.bin, bin_of(c.audio_hz), 1) << c.after_s;
      EXPECT_GT(peak.ratio, 50) << c.after_s;
    } else {
      EXPECT_LT(peak.ratio, 20) << c.after_s;
    }
  }
  // A transfer across the moment it goes off holds it only in its first part.
  SkySource edge = sky_of("noise=0,1420001000/0/6/0/0.1");
  std::vector<std::uint8_t> s = capture(edge, kT0, 2048);
  // 0.1 * 8196.72 = 819.67, so sample 820 is the first one after the carrier goes off. Without
  // noise, silence is exactly 128.
  const auto quiet_from = static_cast<std::size_t>(std::ceil(0.1 * kRate));
  EXPECT_NE(std::count(s.begin(), s.begin() + quiet_from, 128), quiet_from);
  EXPECT_EQ(std::count(s.begin() + quiet_from, s.end(), 128), 2048 - quiet_from);
}

TEST(SkySource, SamplesRepeatAndClip) {
  SkySource a = sky_of("noise=12,1420002000/0.5/6");
  SkySource b = sky_of("noise=12,1420002000/0.5/6");
  // The noise is compared too, so it has to come out the same in two sources with equal settings.
  EXPECT_EQ(capture(a, kT0, 10000), capture(b, kT0, 10000));

  SkySource loud = sky_of("noise=0,1420002000/0/300");
  std::vector<std::uint8_t> s = capture(loud, kT0, 4096);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), 0);
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 255);
  // A sine of peak 300 around 128 would run from -172 to 428 and pass 255 for about 36% of the
  // time, some 1480 of the 4096 samples.
  EXPECT_GT(std::count(s.begin(), s.end(), 255), 1000);
}

}  // namespace
}  // namespace velnard
