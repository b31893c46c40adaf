/*
 * Finds a folder's settings file whatever the case of its name and reads it into a
 * StationSettings; without one, the default values and an empty name come back.
 */
#include "viewer/station.h"

#include <cctype>
#include <system_error>

namespace velnard::view {

namespace {

std::string lower(std::string text) {
  // tolower takes an unsigned char's value or EOF, so a char that may be negative is converted
  // first.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

StationSettings read_station_settings(const std::filesystem::path& folder) {
  StationSettings station;
  std::error_code ec;
  // A DOS disk may give the name in any case.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (lower(name) == lower(kSettingsFile) && it->is_regular_file(ec)) {
      station.file = name;
      break;
    }
  }
  // The path is built from the name as found, since a case-sensitive disk would not open
  // kSettingsFile's own spelling.
  if (!station.file.empty()) station = read_settings_file(folder / station.file);
  return station;
}

StationSettings read_settings_file(const std::filesystem::path& file) {
  StationSettings station;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return station;
  station.config = read_settings_values(file.c_str());
  station.file = file.filename().string();
  return station;
}

}  // namespace velnard::view
