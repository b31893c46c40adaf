// The program's rule for a math-library domain error, and the functions that
// follow it.
//
// An argument outside a function's domain is not an error the program reports:
// the function returns 0, nothing is printed, no error indicator is set and the
// computation goes on. Every use of these functions in the program goes through
// the wrappers below, so the rule holds whatever the host library does with
// errno or floating-point exceptions.
#pragma once

namespace velnard {

// The result of a function called outside its domain.
inline double handle_math_error() {
  return 0.0;
}

// Arc-sine and arc-cosine; 0 outside [-1, 1] (and for NaN).
double checked_asin(double x);
double checked_acos(double x);

// Square root and natural logarithm; 0 for a negative argument (and for NaN).
// log(0) is a pole, not a domain error: it stays minus infinity.
double checked_sqrt(double x);
double checked_log(double x);

}  // namespace velnard
