// The scan driver: start-up, the pass, channel and block loops, and shutdown.
#pragma once

#include "platform/services/clock.h"
#include "platform/services/scan_services.h"

namespace velnard {

// Waits until the calendar clock has moved on by n whole seconds.
void wait_seconds(Clock& clock, int n);

// The whole program: argv[1], if given, is the start frequency in 100 Hz units.
// Returns the exit status.
int run_scan(int argc, const char* const* argv, ScanServices& services);

}  // namespace velnard
