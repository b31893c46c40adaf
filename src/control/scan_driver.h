// The scan driver: start-up, the pass, channel and block loops, and shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/sound_blaster.h"
#include "control/command_line.h"
#include "control/settings.h"
#include "platform/services/clock.h"
#include "platform/services/command.h"
#include "platform/services/console.h"
#include "platform/services/graphics.h"
#include "platform/services/io_bus.h"
#include "platform/services/keyboard.h"
#include "platform/services/memory.h"
#include "platform/services/serial.h"
#include "radio/civ_command.h"
#include "records/record_files.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

// The platform services the program runs on.
struct ScanServices {
  Console& console;
  Keyboard& keyboard;
  Clock& clock;
  Memory& memory;
  IoBus& bus;
  SerialService& serial;
  Graphics& graphics;
  CommandInterpreter& command;
};

using TextLine = std::array<char, 80>;

// The driver's running values, alive for the whole run.
struct ScanState {
  std::int32_t first_channel = 0;  // where the next pass starts
  std::int32_t channel = 0;
  double frequency = 0.0;  // 100 Hz units
  std::uint32_t block = 0;
  SpectrumState spectrum;  // accumulator, BlockMean, BlockPower, PlotScale, drift
  CarrierMask carrier_mask{};
  std::int32_t strongest_carrier = 0;
  std::uint16_t waterfall_row = 0;
  TextLine sky_text{};
  TextLine status_text{};
  RecordFiles records;
  CivCommands civ;
  CaptureBuffer capture;
  MemoryBlock waterfall_save;
};

inline constexpr const char* kBanner = "VELNARD V1.05\n";

// Waits until the calendar clock has moved on by n whole seconds.
void wait_seconds(Clock& clock, int n);

// What start-up would refuse, found before any device is touched: an unusable
// command line, or settings the program cannot run with. The settings file is
// read quietly (not echoed); the run reads it again.
struct StartCheck {
  ScanConfig config;                   // as the settings file sets it
  std::vector<std::string> warnings;   // about the settings file
  std::optional<std::string> refusal;  // the one-line message when the run cannot start
};
StartCheck check_start(const CommandLine& command_line, const char* settings_path = kSettingsFile);

// The whole program: argv[1], if given, is the start frequency in 100 Hz units.
// Returns the exit status.
int run_scan(int argc, const char* const* argv, ScanServices& services);

}  // namespace velnard
