// The scan's settings: the values of VELNARD.CFG (files/settings_file.h) and what the scan
// makes of them, its CI-V texts, its accumulation and the refusal of what cannot run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "files/settings_file.h"
#include "platform/services/console.h"
#include "radio/civ_command.h"
#include "spectrum/accumulation.h"

namespace velnard {

// Reads the settings file as files/settings_file.h does, echoing it; every RADIO line
// patches the CI-V texts as it is read.
void load_settings(ScanConfig& config, CivCommands& civ, Console& console,
                   const char* path = kSettingsFile);
// The same from an open file (left open), called `name` in the warnings.
void load_settings(ScanConfig& config, CivCommands& civ, Console& console, std::FILE* file,
                   const char* name = kSettingsFile);

// Settings the program cannot honestly run with (a serial port that does not
// exist, a frequency or address the CI-V texts cannot encode, a block the DMA
// cannot move, a rate the card cannot take, a start channel that needs STEP 0 as
// a divisor): the one-line message.
// `start_frequency` is the command-line argument, if given.
std::optional<std::string> check_settings(const ScanConfig& config,
                                          std::optional<std::int32_t> start_frequency);

// The settings the spectrum accumulation reads.
AccumulationSettings accumulation_settings(const ScanConfig& config);

}  // namespace velnard
