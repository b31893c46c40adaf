#include "sky/math_policy.h"

#include <cmath>

namespace velnard {

// The comparisons are written so that NaN falls outside every domain.

double checked_asin(double x) {
  return (x >= -1.0 && x <= 1.0) ? std::asin(x) : handle_math_error();
}

double checked_acos(double x) {
  return (x >= -1.0 && x <= 1.0) ? std::acos(x) : handle_math_error();
}

double checked_sqrt(double x) {
  return x >= 0.0 ? std::sqrt(x) : handle_math_error();
}

double checked_log(double x) {
  return x >= 0.0 ? std::log(x) : handle_math_error();
}

}  // namespace velnard
