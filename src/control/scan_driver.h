// The scan driver: start-up, the pass, channel and block loops, and shutdown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/settings.h"
#include "platform/services/clock.h"
#include "platform/services/scan_services.h"

namespace velnard {

// Waits until the calendar clock has moved on by n whole seconds.
void wait_seconds(Clock& clock, int n);

// What start-up would refuse, found before any device is touched: an unusable
// command line, a settings file that is not a regular file, or settings the
// program cannot run with. The settings file is
// read quietly (not echoed); the run reads it again.
struct StartCheck {
  ScanConfig config;                   // as the settings file sets it
  std::vector<std::string> warnings;   // about the settings file
  std::optional<std::string> refusal;  // the one-line message when the run cannot start
  double card_rate_hz = 0;             // the rate SAMPLERATE sets the card to
};
StartCheck check_start(const CommandLine& command_line, const char* settings_path = kSettingsFile);

// The whole program: argv[1], if given, is the start frequency in 100 Hz units.
// Returns the exit status.
int run_scan(int argc, const char* const* argv, ScanServices& services);

}  // namespace velnard
