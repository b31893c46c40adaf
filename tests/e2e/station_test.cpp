// The whole simulated station: receiver, sky, detection, records, demo.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_program.h"
#include "support/temp_folder.h"
#include "viewer/record_reader.h"

namespace velnard {
namespace {

using testing::ProgramOptions;
using testing::run_program;
using testing::simulated_station;
using testing::slurp;
using testing::TempFolder;

TEST(Station, ACarrierIsFoundInTheChannelThatHearsItAndNowhereElse) {
  TempFolder folder;
  // Channels 5 kHz apart, wider than the 4.1 kHz the card hears: the carrier at
  // 1420.0120 MHz lies 2000 Hz above the third dial only, in bin 2000 / 4 + 1.
  folder.write("VELNARD.CFG",
               "COM=1\nCHANNEL=4\nSTEP=50\nAVERAGE=2\nTRIGGER=700\nRECORD\nLOG CARRIERS\n"
               "LOG POWER\nALARM\nREDRAW\n");
  // The alarm command notes each time it runs.
  std::filesystem::create_directory(folder.path() / "bin");
  folder.write("bin/ALARM", "#!/bin/sh\necho rang >> \"$HOME/alarms\"\n");
  std::filesystem::permissions(folder.path() / "bin/ALARM", std::filesystem::perms::owner_all);
  ProgramOptions options = simulated_station(folder.path());
  options.env["VELNARD_SKY"] = "noise=12,1420012000/0/3";
  options.env["PATH"] = (folder.path() / "bin").string() + ":/usr/bin:/bin";
  auto run = run_program(options);
  ASSERT_EQ(run.status, 0) << run.err;

  view::PowerLogContents log = view::read_power_log(slurp(folder.path() / "POWRDATA.TXT"));
  ASSERT_TRUE(log.problems.empty());
  ASSERT_EQ(log.entries.size(), 4u);
  for (int channel = 0; channel < 4; ++channel) {
    const view::FrequencyFields& fields = log.entries[channel].frequency;
    EXPECT_EQ(fields.frequency_hz, 1420000000 + channel * 5000);
    EXPECT_EQ(fields.carrier, channel == 2 ? 501 : 0) << log.entries[channel].frequency_line;
  }
  view::RecordFileContents records = view::read_record_file(slurp(folder.path() / "SD-Sep09.TXT"));
  ASSERT_TRUE(records.problems.empty());
  ASSERT_EQ(records.detections.size(), 1u);
  const view::Detection& d = records.detections[0];
  EXPECT_EQ(d.frequency.frequency_hz, 1420010000);
  EXPECT_TRUE(d.marked(501));
  EXPECT_EQ(d.code(501), 252);  // the largest bin, scaled to 63
  // Only the carrier and its immediate neighbours stand out.
  for (int bin = 1; bin < 1024; ++bin) {
    if (bin < 499 || bin > 503) {
      EXPECT_FALSE(d.marked(bin)) << bin;
    }
  }
  // The alarm rang for the one detection, and not for the channels without one.
  EXPECT_EQ(slurp(folder.path() / "alarms"), "rang\n");
}

TEST(Station, TheDemoRunsAsTheReadmeSays) {
  TempFolder folder;
  const std::filesystem::path demo = std::filesystem::path(VELNARD_SOURCE_DIR) / "tools/demo";
  std::filesystem::copy_file(demo / "VELNARD.CFG", folder.path() / "VELNARD.CFG");
  ProgramOptions options;
  options.folder = folder.path();
  std::ifstream env(demo / "demo.env");
  for (std::string line; std::getline(env, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t equals = line.find('=');
    options.env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  options.env["VELNARD_SCREEN"] = "png:page.png";
  options.timeout_s = 60;
  auto run = run_program(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_LT(run.wall_s, 60.0);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (folder.path() / "page.png").c_str()));
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  png_image_free(&image);

  view::RecordFileContents records = view::read_record_file(slurp(folder.path() / "SD-Dec23.TXT"));
  EXPECT_TRUE(records.problems.empty());
  EXPECT_GE(records.detections.size(), 10u);
  for (const view::Detection& d : records.detections)
    EXPECT_TRUE(d.has_map);
  view::PowerLogContents log = view::read_power_log(slurp(folder.path() / "POWRDATA.TXT"));
  EXPECT_EQ(log.entries.size(), 250u);

  // velnard-view draws what the scan wrote: a picture per record, the overview and the
  // power log, and a table row per record.
  ProgramOptions view_options;
  view_options.folder = folder.path();
  view_options.args = {".", "-o", "view", "--csv"};
  auto view = run_program(view_options, VELNARD_VIEW_BINARY);
  ASSERT_EQ(view.status, 0) << view.err;
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "view")) {
    pictures += entry.path().extension() == ".png";
  }
  EXPECT_EQ(pictures, static_cast<int>(records.detections.size()) + 2);
  std::istringstream table(slurp(folder.path() / "view/detections.csv"));
  int rows = -1;  // the header
  for (std::string line; std::getline(table, line);)
    ++rows;
  EXPECT_EQ(rows, static_cast<int>(records.detections.size()));
}

}  // namespace
}  // namespace velnard
