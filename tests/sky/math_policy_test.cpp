// The math-error rule: outside its domain a function gives 0.
#include "sky/math_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velnard {
namespace {

TEST(MathPolicy, DomainErrorsGiveZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double x : {1.0000001, -1.0000006, 2.0, -1e300, nan}) {
    EXPECT_EQ(checked_asin(x), 0.0) << x;
    EXPECT_EQ(checked_acos(x), 0.0) << x;
  }
  for (double x : {-1e-300, -4.0, nan}) {
    EXPECT_EQ(checked_sqrt(x), 0.0) << x;
    EXPECT_EQ(checked_log(x), 0.0) << x;
  }
}

TEST(MathPolicy, InsideTheDomainTheLibraryAnswers) {
  for (double x : {-1.0, -0.3, 0.0, 0.5, 1.0}) {
    EXPECT_EQ(checked_asin(x), std::asin(x));
    EXPECT_EQ(checked_acos(x), std::acos(x));
  }
  EXPECT_EQ(checked_sqrt(2.0), std::sqrt(2.0));
  EXPECT_EQ(checked_log(10.0), std::log(10.0));
  EXPECT_EQ(checked_log(0.0), -HUGE_VAL);  // a pole, not a domain error
}

}  // namespace
}  // namespace velnard
