// The settings file VELNARD.CFG: every tunable value of a scan, read once into ScanConfig.
//
//   ; a comment                 lines of at most 78 characters, upper-cased as read
//   START=14200000              a key anywhere in the line takes the number after the first "="
//   RECORD                      a switch key sets its bit
//
// The scan reads it as it starts and echoes it; velnard-view, velnard-web and velnard-net read
// a station's file for its values alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/console.h"

namespace velnard {

// The switch word of ScanConfig. Each key sets its bit; nothing clears one but
// the scan driver, which clears kRun after the single pass without REPEAT.
namespace scan_flags {
inline constexpr std::uint16_t kRecord = 0x0001;
inline constexpr std::uint16_t kAlarm = 0x0002;
inline constexpr std::uint16_t kLogPower = 0x0004;
inline constexpr std::uint16_t kRepeat = 0x0008;
inline constexpr std::uint16_t kVolumeOn = 0x0010;
inline constexpr std::uint16_t kLogarithmic = 0x0020;
inline constexpr std::uint16_t kLogCarriers = 0x0040;
inline constexpr std::uint16_t kRun = 0x0080;
inline constexpr std::uint16_t kRedraw = 0x0100;
inline constexpr std::uint16_t kStore = 0x0200;
inline constexpr std::uint16_t kDoppler = 0x0400;
}  // namespace scan_flags
using ScanFlags = std::uint16_t;

struct ScanConfig {
  // Pointing angles in seconds of time (1/240 degree); the file gives 1/10000 degree.
  std::int32_t longitude = 0;     // site, positive east
  std::int32_t latitude = 0;      // site, positive north
  std::int32_t altitude = 0;      // beam elevation
  std::int32_t azimuth = 0;       // beam azimuth from north through east
  std::int16_t com_index = -1;    // BIOS serial port of the receiver; -1 = no receiver control
  float decay = 1.0f;             // weight of the previous accumulation
  std::int32_t start = 14200000;  // channel 0, 100 Hz units
  std::int32_t offset = 0;        // added for display and Doppler, 100 Hz units
  std::int32_t step = 10;         // channel spacing, 100 Hz units
  std::int32_t radio = 0x34;      // the CI-V address last given by RADIO
  std::string radio_written;      // that line's number as written, for a refusal to quote
  std::int32_t bandwidth = 101;   // detection window, bins
  float trigger = 4.0f;           // detection threshold, standard deviations
  std::int32_t channels = 1;
  std::uint16_t port = 0x220;  // Sound Blaster base port
  std::int32_t sample_rate = 8192;
  std::int32_t samples = 8192;  // per block
  std::int32_t average = 1;     // blocks per channel
  std::uint8_t low_volume = 0;
  std::uint8_t high_volume = 255;
  std::int16_t notch_centre[3] = {0, 0, 0};
  std::int16_t notch_half[3] = {0, 0, 0};  // (WIDTHn - 1) / 2
  ScanFlags flags = scan_flags::kRun;
};

inline constexpr const char* kSettingsFile = "VELNARD.CFG";

// The one-line refusal of a settings file that is there but is not a regular
// file (a folder, a device, a FIFO): reading one could block or never end.
std::optional<std::string> settings_file_problem(const char* path = kSettingsFile);

// Called with the value of every RADIO line, in the order of the file: the scan patches its
// CI-V texts with each at once.
using RadioAddressHook = std::function<void(std::int32_t address)>;

// Fills `config` with the defaults, then applies the settings file if it can be
// opened, echoing each of its lines (upper-cased, comments left out) on the
// console. Never fails; a comment line whose tail is read as settings gets a
// warning with its number.
void load_settings(ScanConfig& config, Console& console, const char* path = kSettingsFile,
                   const RadioAddressHook& on_radio = {});
// The same from an open file (left open), called `name` in the warnings.
void load_settings(ScanConfig& config, Console& console, std::FILE* file,
                   const char* name = kSettingsFile, const RadioAddressHook& on_radio = {});

// Every key the settings file is searched for, in the order of the search.
std::vector<std::string_view> settings_keys();

// A station's settings as a program beside the scan reads them: the values alone, nothing
// echoed or warned about; the defaults when the file cannot be opened.
ScanConfig read_settings_values(const char* path);
ScanConfig read_settings_values(std::FILE* file);

}  // namespace velnard
