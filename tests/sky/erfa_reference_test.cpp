// The sidereal time and the beam's position against ERFA, over 1990..2040.
//
// Reference: ERFA's IAU 2006 Greenwich mean sidereal time (UT1 taken as UTC, TT
// from ERFA's leap-second table) plus the longitude, and ERFA's exact azimuth and
// elevation to hour angle and declination with 2 pi / 86400 radians per second of
// time. The right ascension is mean sidereal time minus hour angle: the mean
// equator and equinox of the date, the frame the sky line is in, without nutation.
// A second reference adds nutation (IAU 2000B): apparent sidereal time minus hour
// angle gives the place on the true equator of date, brought back to the mean
// equator of date.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "sky/sky_line.h"

namespace velnard {
namespace {

constexpr std::int64_t k1990 = 631152000;   // 1990-01-01 00:00 UTC
constexpr std::int64_t k2040 = 2208988800;  // 2040-01-01 00:00 UTC
constexpr std::int64_t kJ2000 = 946728000;  // 2000-01-01 12:00 UTC
constexpr double kRadiansPerTimeSecond = ERFA_D2PI / 86400.0;

struct Pointing {
  const char* name;
  std::int32_t longitude, latitude, altitude, azimuth;  // seconds of time
};

constexpr Pointing kPointings[] = {
    {"40N el 45 south", -21120, 9600, 10800, 43200},
    {"40N el 45 south-east", -21120, 9600, 10800, 32400},
    {"40N el 45 east", -21120, 9600, 10800, 21600},
    {"40N el 45 az 180.004", -21120, 9600, 10800, 43201},
    {"40N el 45 az 180.04", -21120, 9600, 10800, 43210},
    {"40N el 45 az 179.6", -21120, 9600, 10800, 43100},
    {"40N el 30 north, below pole", -21120, 9600, 7200, 0},
    {"40N el 60 north, above pole", -21120, 9600, 14400, 0},
    {"52N 0E el 20 az 300", 0, 12480, 4800, 72000},
    {"34S 151E el 70 az 250", 36240, -8136, 16800, 60000},
    {"equator el 89.5 south", 18000, 0, 21480, 43200},
    {"65N el 10 az 20", -5000, 15600, 2400, 4800},
};

struct Reference {
  double lst_hours, ra_hours, dec_degrees;
  double nutated_ra_hours, nutated_dec_degrees;
};

Reference erfa_reference(std::int64_t t, const Pointing& p) {
  const double utc1 = 2440587.5, utc2 = static_cast<double>(t) / 86400.0;
  double tai1, tai2, tt1, tt2;
  EXPECT_GE(eraUtctai(utc1, utc2, &tai1, &tai2), 0);
  eraTaitt(tai1, tai2, &tt1, &tt2);
  const double gmst = eraGmst06(utc1, utc2, tt1, tt2);
  double ha, dec;
  eraAe2hd(p.azimuth * kRadiansPerTimeSecond, p.altitude * kRadiansPerTimeSecond,
           p.latitude * kRadiansPerTimeSecond, &ha, &dec);
  const double lst = eraAnp(gmst + p.longitude * kRadiansPerTimeSecond);

  const double gast = eraGst00b(utc1, utc2);
  double true_place[3], mean_place[3], nutation[3][3], ra, mean_dec;
  eraS2c(gast + p.longitude * kRadiansPerTimeSecond - ha, dec, true_place);
  eraNum00b(tt1, tt2, nutation);
  eraTrxp(nutation, true_place, mean_place);
  eraC2s(mean_place, &ra, &mean_dec);
  return {lst / ERFA_D2PI * 24.0, eraAnp(lst - ha) / ERFA_D2PI * 24.0, dec / ERFA_D2PI * 360.0,
          eraAnp(ra) / ERFA_D2PI * 24.0, mean_dec / ERFA_D2PI * 360.0};
}

// The difference of two times of day in seconds, across midnight.
double time_difference_s(double a_hours, double b_hours) {
  return std::remainder(a_hours - b_hours, 24.0) * 3600.0;
}

// Instants spread over the years by a fixed sequence, and one 0h UT in every year
// (where the sidereal time is that of 0h alone).
template <typename Visit>
void for_each_instant(Visit visit) {
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    visit(k1990 + static_cast<std::int64_t>(state % static_cast<std::uint64_t>(k2040 - k1990)));
  }
  for (std::int64_t t = k1990; t < k2040; t += 365 * 86400)
    visit(t - t % 86400);
}

TEST(SkyAgainstErfa, SiderealTimeDeclinationAndRightAscension) {
  double worst_lst = 0, worst_dec = 0, worst_ra = 0, nutated_dec = 0, nutated_ra = 0;
  std::printf("%-30s %12s %12s %14s %14s\n", "pointing", "max |dRA| s", "max |dDec| \"",
              "+nutation dRA", "+nutation dDec");
  for (const Pointing& p : kPointings) {
    double pointing_ra = 0, pointing_dec = 0, pointing_nutated_ra = 0, pointing_nutated_dec = 0;
    for_each_instant([&](std::int64_t t) {
      const SkyPosition sky = locate_beam(t, p.longitude, p.latitude, p.altitude, p.azimuth);
      const Reference ref = erfa_reference(t, p);
      worst_lst = std::max(worst_lst, std::fabs(time_difference_s(sky.lst_hours, ref.lst_hours)));
      pointing_ra = std::max(pointing_ra, std::fabs(time_difference_s(sky.ra_hours, ref.ra_hours)));
      pointing_dec = std::max(pointing_dec, std::fabs(sky.dec_degrees - ref.dec_degrees) * 3600.0);
      pointing_nutated_ra = std::max(
          pointing_nutated_ra, std::fabs(time_difference_s(sky.ra_hours, ref.nutated_ra_hours)));
      pointing_nutated_dec = std::max(
          pointing_nutated_dec, std::fabs(sky.dec_degrees - ref.nutated_dec_degrees) * 3600.0);
    });
    std::printf("%-30s %12.3f %12.3f %14.3f %14.3f\n", p.name, pointing_ra, pointing_dec,
                pointing_nutated_ra, pointing_nutated_dec);
    worst_ra = std::max(worst_ra, pointing_ra);
    worst_dec = std::max(worst_dec, pointing_dec);
    nutated_ra = std::max(nutated_ra, pointing_nutated_ra);
    nutated_dec = std::max(nutated_dec, pointing_nutated_dec);
  }
  std::printf("largest differences: LST %.3f s, RA %.3f s of time, Dec %.3f arcsec\n", worst_lst,
              worst_ra, worst_dec);
  std::printf("with nutation: RA %.3f s of time, Dec %.3f arcsec\n", nutated_ra, nutated_dec);
  EXPECT_LT(worst_lst, 0.5);
  EXPECT_LT(worst_dec, 3.0);
  EXPECT_LT(worst_ra, 5.0);
  EXPECT_LT(nutated_dec, 30.0);
  EXPECT_LT(nutated_ra, 10.0);
}

// The line's frame is the mean equator of date: far from J2000 by the precession
// since 2000, which the comparison above does not contain.
TEST(SkyAgainstErfa, FrameIsTheMeanEquatorOfDateNotJ2000) {
  const Pointing& p = kPointings[1];
  for (std::int64_t t : {k1990, std::int64_t{1000000000}, std::int64_t{1735689600}, k2040}) {
    const SkyPosition sky = locate_beam(t, p.longitude, p.latitude, p.altitude, p.azimuth);
    const Reference of_date = erfa_reference(t, p);
    // Mean of date to J2000: the transpose of ERFA's precession-bias matrix.
    double tai1, tai2, tt1, tt2, rbp[3][3], v[3], j2000[3], ra, dec;
    eraUtctai(2440587.5, t / 86400.0, &tai1, &tai2);
    eraTaitt(tai1, tai2, &tt1, &tt2);
    eraPmat06(tt1, tt2, rbp);
    eraS2c(of_date.ra_hours / 24.0 * ERFA_D2PI, of_date.dec_degrees / 360.0 * ERFA_D2PI, v);
    eraTrxp(rbp, v, j2000);
    eraC2s(j2000, &ra, &dec);
    const double j2000_ra_hours = eraAnp(ra) / ERFA_D2PI * 24.0;
    const double to_j2000_s = time_difference_s(sky.ra_hours, j2000_ra_hours);
    const double to_date_s = time_difference_s(sky.ra_hours, of_date.ra_hours);
    std::printf("t=%lld: RA of date - J2000 %+.1f s of time, Dec %+.1f arcsec\n",
                static_cast<long long>(t), to_j2000_s,
                (of_date.dec_degrees - dec / ERFA_D2PI * 360.0) * 3600.0);
    EXPECT_LT(std::fabs(to_date_s), 0.5);
    if (std::abs(t - kJ2000) > 2 * 365 * 86400) {
      EXPECT_GT(std::fabs(to_j2000_s), 5.0);
    }
  }
}

}  // namespace
}  // namespace velnard
