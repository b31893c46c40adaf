// Spectrum reaching display back, allowed only by the test's extra arrow.
#pragma once
#include "display/plots.h"
