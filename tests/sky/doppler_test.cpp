// The Doppler rate factor and the drift rate the scan driver makes of it.
#include "sky/doppler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace velnard {
namespace {

constexpr std::int32_t kLatitude = 9600;   // LATITUDE=400000
constexpr std::int32_t kAltitude = 10800;  // ALTITUDE=450000

// `value` printed with as many decimals as `as_in_table` has, in the same notation.
std::string printed_like(float value, const std::string& as_in_table) {
  const std::size_t point = as_in_table.find('.');
  const std::size_t exponent = as_in_table.find('e');
  const bool scientific = exponent != std::string::npos;
  const int decimals = static_cast<int>((scientific ? exponent : as_in_table.size()) - point - 1);
  char text[32];
  std::snprintf(text, sizeof text, scientific ? "%.*e" : "%.*f", decimals, value);
  return text;
}

// The drift rate at 1420.0 MHz, formed as the scan driver forms it: the observed
// frequency in double precision, the product in single.
float drift_rate_at_1420(float factor) {
  const double observed_hz = 100.0 * std::fabs(0 + 14200000.0);
  return static_cast<float>(observed_hz * factor);
}

TEST(DopplerRate, TableOfPointings) {
  struct Case {
    std::int32_t altitude, azimuth;
    const char *factor, *drift_rate;
  } cases[] = {
      {kAltitude, 43200, "8.600563e-11", "0.1221280"},  // due south
      {kAltitude, 32400, "7.451229e-11", "0.1058074"},  // south-east
      {kAltitude, 21600, "4.676503e-11", "0.0664063"},  // due east
      {7200, 0, "-1.499176e-11", "-0.02128830"},        // north, below the pole
  };
  for (const Case& c : cases) {
    const float factor = doppler_rate_factor(0, kLatitude, c.altitude, c.azimuth);
    EXPECT_EQ(printed_like(factor, c.factor), c.factor) << c.azimuth;
    EXPECT_EQ(printed_like(drift_rate_at_1420(factor), c.drift_rate), c.drift_rate) << c.azimuth;
  }
}

TEST(DopplerRate, PoleAndEquator) {
  // At the celestial pole nothing moves along the line of sight.
  EXPECT_EQ(doppler_rate_factor(0, kLatitude, kLatitude, 0), 0.0f);
  // On the equator looking straight up: the largest rate there is.
  EXPECT_FLOAT_EQ(doppler_rate_factor(0, 0, 21600, 0), 1.127012e-10f);
}

TEST(DopplerRate, LongitudeHasNoEffect) {
  const float here = doppler_rate_factor(0, kLatitude, kAltitude, 32400);
  for (std::int32_t longitude : {-21120, 43199, -86400, 2147483647}) {
    EXPECT_EQ(doppler_rate_factor(longitude, kLatitude, kAltitude, 32400), here);
  }
}

}  // namespace
}  // namespace velnard
