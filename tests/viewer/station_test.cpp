// A folder's VELNARD.CFG read for velnard-view, by the program's own settings reader.
#include "viewer/station.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace velnard::view {
namespace {

namespace fs = std::filesystem;

// Runs the reader twice on one folder, first empty and then with a settings file. The process id
// in the folder's name keeps test runs going on at the same time apart.
TEST(Station, TheSettingsFileIsFoundInAnyCaseAndReadAsTheScanReadsIt) {
  const fs::path folder =
      fs::temp_directory_path() / ("velnard-station-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // With no settings file the reader still returns usable settings and leaves the file name empty.
  EXPECT_EQ(read_station_settings(folder).file, "");
  EXPECT_EQ(read_station_settings(folder).config.sample_rate, 8192);  // the defaults

  std::ofstream(folder / "velnard.cfg")
      << "; a DOS disk's file\nlatitude=400000\nALTITUDE=450000\nAZIMUTH=1800000\n"
         "SAMPLERATE=11025\nDOPPLER\nSTORE\nDECAY=95\n";
  const StationSettings station = read_station_settings(folder);
  EXPECT_EQ(station.file, "velnard.cfg");
  // A degree is 240 seconds of time, so 400000 / 10000 = 40 degrees gives 40 * 240 = 9600.
  EXPECT_EQ(station.config.latitude, 9600);  // 1/10000 degree to seconds of time
  EXPECT_EQ(station.config.altitude, 10800);
  EXPECT_EQ(station.config.azimuth, 43200);
  EXPECT_EQ(station.config.sample_rate, 11025);
  // DECAY is given in percent, so 95 is read as 0.95.
  EXPECT_FLOAT_EQ(station.config.decay, 0.95f);
  EXPECT_TRUE(station.config.flags & scan_flags::kDoppler);
  EXPECT_TRUE(station.config.flags & scan_flags::kStore);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velnard::view
