/*
 * Connects the parsed settings to the parts of the scan that use them. Loading hands the file
 * reader a hook that patches the CI-V texts. check_settings then tests the values in a fixed order
 * and returns the first refusal as a message, or nothing when all pass. accumulation_settings
 * copies values as they stand, without checking them.
 */
#include "control/settings.h"

#include <algorithm>
#include <cstdio>

namespace velnard {

namespace {

// The hook holds civ by reference, so it must not be called once civ is gone.
RadioAddressHook patching(CivCommands& civ) {
  return [&civ](std::int32_t address) { set_civ_address(civ, address); };
}

}  // namespace

void load_settings(ScanConfig& config, CivCommands& civ, Console& console, const char* path) {
  load_settings(config, console, path, patching(civ));
}

void load_settings(ScanConfig& config, CivCommands& civ, Console& console, std::FILE* file,
                   const char* name) {
  load_settings(config, console, file, name, patching(civ));
}

std::optional<std::string> check_settings(const ScanConfig& config,
                                          std::optional<std::int32_t> start_frequency) {
  char message[200];
  // Must stay ahead of the channel arithmetic below, which divides by step. Without a start
  // frequency a zero step passes: every channel then tunes to START.
  if (start_frequency && config.step == 0) {
    std::snprintf(message, sizeof message,
                  "velnard: STEP=0 leaves no channel for the start frequency %d; "
                  "set STEP to the channel spacing in 100 Hz units",
                  *start_frequency);
    return message;
  }
  // com_index is one less than the COM number, so -1 means COM=0; the message adds the one back.
  if (config.com_index < -1 || config.com_index > 3) {
    std::snprintf(message, sizeof message,
                  "velnard: COM=%d names no serial port; use 1..4, or 0 for no receiver control",
                  config.com_index + 1);
    return message;
  }
  if (config.radio < 0 || config.radio > 255) {
    // As written: a number beyond 32 bits is read as the nearest that fits.
    const std::string written =
        config.radio_written.empty() ? std::to_string(config.radio) : config.radio_written;
    std::snprintf(message, sizeof message,
                  "velnard: RADIO=%s is not a CI-V address; use 0..255 (34h is written 52)",
                  written.c_str());
    return message;
  }
  if (config.samples < 1 || config.samples > 65335) {
    std::snprintf(message, sizeof message,
                  "velnard: SAMPLES=%d does not fit one DMA transfer; use 1..65335",
                  config.samples);
    return message;
  }
  if (config.sample_rate < 3892 || config.sample_rate > 1000000) {
    std::snprintf(message, sizeof message,
                  "velnard: SAMPLERATE=%d is outside what the Sound Blaster can sample; "
                  "use 3892..1000000",
                  config.sample_rate);
    return message;
  }
  // Every channel a run visits must be a frequency the CI-V command can carry.
  std::int64_t first = 0;
  if (start_frequency) {
    // Widened to 64 bits so the subtraction cannot overflow. The division truncates: start 1000,
    // step 10 and frequency 1057 give channel 5, which tunes 1050.
    first = (static_cast<std::int64_t>(*start_frequency) - config.start) / config.step;
  }
  // With kRepeat set, channel 0 counts as visited even when the start frequency lies above it.
  std::int64_t lowest =
      (config.flags & scan_flags::kRepeat) ? std::min<std::int64_t>(first, 0) : first;
  std::int64_t highest = static_cast<std::int64_t>(config.channels) - 1;
  // Frequency is linear in the channel number, so the two ends bound all channels between them,
  // for a negative step too.
  for (std::int64_t channel : {lowest, highest}) {
    // An empty range, such as zero channels (highest is -1), tunes nothing and is not refused
    // here.
    if (lowest > highest) break;
    std::int64_t f = channel * config.step + config.start;
    if (f < 0 || f > 99999999) {
      std::snprintf(message, sizeof message,
                    "velnard: channel %lld would tune %lld (100 Hz units), outside the "
                    "0..99999999 a CI-V frequency command carries; check START, STEP and CHANNEL",
                    static_cast<long long>(channel), static_cast<long long>(f));
      return message;
    }
  }
  return std::nullopt;
}

AccumulationSettings accumulation_settings(const ScanConfig& config) {
  AccumulationSettings settings;
  settings.samples = config.samples;
  settings.sample_rate = config.sample_rate;
  settings.decay = config.decay;
  settings.store = (config.flags & scan_flags::kStore) != 0;
  settings.doppler = (config.flags & scan_flags::kDoppler) != 0;
  settings.channels = config.channels;
  settings.step = config.step;
  for (int n = 0; n < 3; ++n) {
    settings.notch_centre[n] = config.notch_centre[n];
    settings.notch_half[n] = config.notch_half[n];
  }
  return settings;
}

}  // namespace velnard
