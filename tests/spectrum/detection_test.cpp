// The carrier detector: the marked bins and the strongest carrier.
#include "spectrum/detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "spectrum/isas.h"
#include "spectrum/reference.h"

namespace velnard {
namespace {

SpectrumAccumulator flat(float level) {
  SpectrumAccumulator a{};
  std::fill(a.begin() + 1, a.end(), level);
  return a;
}

std::vector<int> marked_bins(const CarrierMask& mask) {
  std::vector<int> bins;
  for (int b = 0; b < kSpectrumBins; ++b) {
    if (carrier_marked(mask, b)) bins.push_back(b);
  }
  return bins;
}

// A noise floor like a real accumulation: positive, uneven, with a few carriers.
SpectrumAccumulator noisy_spectrum(std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::exponential_distribution<float> power(1.0f / 2000.0f);
  SpectrumAccumulator a{};
  for (int k = 1; k <= kSpectrumBins; ++k) {
    a[k] = power(generator);
  }
  for (int k : {90, 333, 334, 700, 1001}) {
    a[k] *= 40.0f;
  }
  return a;
}

TEST(DetectCarriers, SpikeOnAFlatFloor) {
  struct Case {
    int spike_bin;
    std::vector<int> marked;
  };
  // Candidates run from bin 52 to bin 974 with the default window of 101.
  for (const Case& c : {Case{500, {500}}, Case{52, {52}}, Case{974, {974}}, Case{40, {}},
                        Case{51, {}}, Case{975, {}}, Case{1000, {}}}) {
    SpectrumAccumulator a = flat(1.0f);
    a[c.spike_bin] = 100.0f;
    CarrierMask mask;
    mask.fill(0xFF);  // every call starts from a clear mask
    const std::int32_t strongest = detect_carriers(a, 101, 4.0f, mask);
    EXPECT_EQ(marked_bins(mask), c.marked) << "spike at " << c.spike_bin;
    EXPECT_EQ(strongest, c.marked.empty() ? 0 : c.marked[0]) << "spike at " << c.spike_bin;
  }
  SpectrumAccumulator a = flat(1.0f);
  a[500] = 100.0f;
  CarrierMask mask;
  detect_carriers(a, 101, 4.0f, mask);
  EXPECT_EQ(mask[62], 1 << 4);  // bin 500 = byte 62, bit 4
}

TEST(DetectCarriers, EqualSpikesMarkBothAndTheLowerIsStrongest) {
  SpectrumAccumulator a = flat(1.0f);
  a[300] = 50.0f;
  a[700] = 50.0f;
  CarrierMask mask;
  EXPECT_EQ(detect_carriers(a, 101, 4.0f, mask), 300);
  EXPECT_EQ(marked_bins(mask), (std::vector<int>{300, 700}));
}

TEST(DetectCarriers, FlatOrEmptySpectrumHasNoCarrier) {
  for (float level : {0.0f, 1.0f, 1000.0f}) {
    for (float trigger : {4.0f, 0.0f, -1.0f}) {
      CarrierMask mask;
      EXPECT_EQ(detect_carriers(flat(level), 101, trigger, mask), 0) << level << " " << trigger;
      EXPECT_TRUE(marked_bins(mask).empty()) << level << " " << trigger;
    }
  }
}

TEST(DetectCarriers, TriggerZeroMarksEveryCandidateAboveItsMean) {
  const SpectrumAccumulator a = noisy_spectrum(3);
  const int bandwidth = 101;
  std::vector<float> means;
  reference::window_scores(a, bandwidth, &means);
  std::vector<int> above;
  for (std::size_t n = 0; n < means.size(); ++n) {
    const int c = static_cast<int>(n) + 1 + 51;
    if (a[c] > means[n]) above.push_back(c);
  }
  CarrierMask mask;
  detect_carriers(a, bandwidth, 0.0f, mask);
  EXPECT_EQ(marked_bins(mask), above);
  EXPECT_GT(above.size(), 100u);
}

TEST(DetectCarriers, BandwidthTwoComparesEachBinWithTheNext) {
  SpectrumAccumulator a = flat(1.0f);
  a[600] = 9.0f;
  CarrierMask mask;
  // The best possible score with two bins is 1/sqrt(2).
  EXPECT_EQ(detect_carriers(a, 2, 4.0f, mask), 0);
  EXPECT_TRUE(marked_bins(mask).empty());
  // Candidate i + 1 is the lower bin of window i + 1 .. i + 2.
  EXPECT_EQ(detect_carriers(a, 2, 0.7f, mask), 600);
  EXPECT_EQ(marked_bins(mask), (std::vector<int>{600}));
  // The highest candidate, bin 1023, has its bit in the last byte.
  a = flat(1.0f);
  a[1023] = 9.0f;
  EXPECT_EQ(detect_carriers(a, 2, 0.7f, mask), 1023);
  EXPECT_EQ(mask[127], 0x80);
}

TEST(DetectCarriers, BandwidthsWithoutAWindowMarkNothing) {
  SpectrumAccumulator a = flat(1.0f);
  a[500] = 100.0f;
  for (std::int32_t bandwidth : {1, 0, -1, -1000, INT32_MIN, 1024, 1025, INT32_MAX}) {
    CarrierMask mask;
    mask.fill(0xFF);
    EXPECT_EQ(detect_carriers(a, bandwidth, -100.0f, mask), 0) << bandwidth;
    EXPECT_TRUE(marked_bins(mask).empty()) << bandwidth;
  }
}

// Spectra that strain the bounds of the detector's first look: nearly flat
// windows, a huge range of values, negative and zero bins, numbers that are
// not finite.
std::vector<SpectrumAccumulator> awkward_spectra() {
  std::vector<SpectrumAccumulator> spectra;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    spectra.push_back(noisy_spectrum(seed));
  }
  std::mt19937 generator(77);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  SpectrumAccumulator nearly_flat{}, wide{}, signed_bins{}, sparse{}, tiny{};
  for (int k = 1; k <= kSpectrumBins; ++k) {
    nearly_flat[k] = 1000.0f + static_cast<float>(k % 7) * 0.0001f + (k == 500 ? 0.002f : 0.0f);
    wide[k] = std::ldexp(unit(generator), (k * 37) % 120 - 60);
    signed_bins[k] = unit(generator) - 0.45f;
    sparse[k] = k % 50 < 40 ? 0.0f : unit(generator);
    tiny[k] = unit(generator) * 1e-38f;
  }
  wide[300] = 3e38f;
  for (const auto& a : {nearly_flat, wide, signed_bins, sparse, tiny}) {
    spectra.push_back(a);
  }
  SpectrumAccumulator not_finite = noisy_spectrum(4);
  not_finite[600] = std::numeric_limits<float>::infinity();
  not_finite[800] = std::numeric_limits<float>::quiet_NaN();
  spectra.push_back(not_finite);
  return spectra;
}

// The detector marks what one window at a time would mark. Setting the
// trigger to a candidate's own score, and to the next single below it, puts
// that candidate on the edge from both sides: one unit in the last place
// either way would change the mask.
TEST(DetectCarriers, BitIdenticalToOneWindowAtATime) {
  const std::vector<SpectrumAccumulator> spectra = awkward_spectra();
  for (std::size_t n = 0; n < spectra.size(); ++n) {
    const SpectrumAccumulator& a = spectra[n];
    for (int bandwidth : {2, 3, 4, 17, 100, 101, 256, 1000, 1023}) {
      std::vector<float> scores = reference::window_scores(a, bandwidth);
      std::vector<float> triggers = {4.0f, 0.0f, -0.5f};
      std::sort(scores.begin(), scores.end());
      scores.erase(
          std::remove_if(scores.begin(), scores.end(), [](float z) { return !std::isfinite(z); }),
          scores.end());
      for (std::size_t k = 0; k < scores.size(); k += 1 + scores.size() / 7) {
        triggers.push_back(scores[k]);
        triggers.push_back(std::nextafter(scores[k], -INFINITY));
      }
      if (!scores.empty()) {
        triggers.push_back(scores.back());
        triggers.push_back(std::nextafter(scores.back(), -INFINITY));
      }
      for (float trigger : triggers) {
        CarrierMask expected;
        const std::int32_t want = reference::detect_carriers(a, bandwidth, trigger, expected);
        for (Isa isa : testing::available_isas()) {
          CarrierMask actual;
          EXPECT_EQ(detect_carriers(a, bandwidth, trigger, actual, isa), want)
              << testing::isa_name(isa) << " spectrum " << n << " bandwidth " << bandwidth
              << " trigger " << trigger;
          EXPECT_EQ(actual, expected) << testing::isa_name(isa) << " spectrum " << n
                                      << " bandwidth " << bandwidth << " trigger " << trigger;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velnard
