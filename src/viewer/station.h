// A folder's VELNARD.CFG, read by the program's own settings reader: the site, the beam, the
// sample rate and the switches the records were made with.
#pragma once

#include <filesystem>
#include <string>

#include "files/settings_file.h"

namespace velnard::view {

struct StationSettings {
  ScanConfig config;  // the defaults when the folder has no settings file
  std::string file;   // the settings file's name as found (any case), empty when none
};

StationSettings read_station_settings(const std::filesystem::path& folder);
// A settings file named outright; `file` is empty when it cannot be read.
StationSettings read_settings_file(const std::filesystem::path& file);

}  // namespace velnard::view
