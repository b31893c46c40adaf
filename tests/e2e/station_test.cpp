// The whole simulated station: receiver, sky, detection, records, demo.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

TEST(Station, ACarrierIsFoundInTheChannelThatHearsItAndNowhereElse) {
  TempFolder folder;
  // Channels 5 kHz apart, wider than the 4.1 kHz the card hears: the carrier at
  // 1420.0120 MHz lies 2000 Hz above the third dial only, in bin 2000 / 4 + 1.
  folder.write("VELNARD.CFG",
               "COM=1\nCHANNEL=4\nSTEP=50\nAVERAGE=2\nTRIGGER=700\nRECORD\nLOG CARRIERS\n"
               "LOG POWER\nALARM\nREDRAW\n");
  // The alarm command notes each time it runs, and what it is told.
  std::filesystem::create_directory(folder.path() / "bin");
  folder.write("bin/ALARM",
               "#!/bin/sh\necho rang >> \"$HOME/alarms\"\n"
               "echo \"$VELNARD_FREQUENCY_HZ $VELNARD_CARRIER_BIN $VELNARD_RECORD_FILE "
               "$VELNARD_RECORD_LINE $VELNARD_RA\" >> \"$HOME/told\"\n");
  std::filesystem::permissions(folder.path() / "bin/ALARM", std::filesystem::perms::owner_all);
  ProgramOptions options = simulated_station(folder.path());
  options.env["VELNARD_SKY"] = "noise=12,1420012000/0/3";
  options.env["PATH"] = (folder.path() / "bin").string() + ":/usr/bin:/bin";
  auto run = run_program(options);
  ASSERT_EQ(run.status, 0) << run.err;

  PowerLogContents log = read_power_log(slurp(folder.path() / "POWRDATA.TXT"));
  ASSERT_TRUE(log.problems.empty());
  ASSERT_EQ(log.entries.size(), 4u);
  for (int channel = 0; channel < 4; ++channel) {
    const FrequencyFields& fields = log.entries[channel].frequency;
    EXPECT_EQ(fields.frequency_hz, 1420000000 + channel * 5000);
    EXPECT_EQ(fields.carrier, channel == 2 ? 501 : 0) << log.entries[channel].frequency_line;
  }
  RecordFileContents records = read_record_file(slurp(folder.path() / "SD-Sep09.TXT"));
  ASSERT_TRUE(records.problems.empty());
  ASSERT_EQ(records.detections.size(), 1u);
  const Detection& d = records.detections[0];
  EXPECT_EQ(d.frequency.frequency_hz, 1420010000);
  EXPECT_TRUE(d.marked(501));
  EXPECT_EQ(d.code(501), 252);  // the largest bin, scaled to 63
  // Only the carrier and its immediate neighbours stand out.
  for (int bin = 1; bin < 1024; ++bin) {
    if (bin < 499 || bin > 503) {
      EXPECT_FALSE(d.marked(bin)) << bin;
    }
  }
  // The alarm rang for the one detection, and not for the channels without one; it was told
  // the carrier (500 bins of 8196.72 / 2048 Hz above the dial) and where its record begins.
  EXPECT_EQ(slurp(folder.path() / "alarms"), "rang\n");
  const std::string ra = d.sky_line.substr(d.sky_line.find_first_not_of(' ', 65));
  EXPECT_EQ(slurp(folder.path() / "told"), "1420012001.2 501 SD-Sep09.TXT 1 " + ra + "\n");
}

// An ALARM that hangs: the run's end reaches it and everything it started.
TEST(Station, AHangingAlarmIsEndedWithTheRun) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=4\nSTEP=50\nAVERAGE=2\nTRIGGER=700\nALARM\nREPEAT\n");
  std::filesystem::create_directory(folder.path() / "bin");
  ProgramOptions options;
  options.folder = folder.path();
  options.env = {{"VELNARD_AUDIO", "sim"},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_CLOCK", "@1000000000"},
                 {"VELNARD_SCREEN", "none"},
                 {"VELNARD_SKY", "noise=12,1420012000/0/3"},
                 {"PATH", (folder.path() / "bin").string() + ":/usr/bin:/bin"}};
  options.keep_stdin_open = true;
  options.timeout_s = 20;
  struct Case {
    const char* what;
    const char* trap;
    std::vector<std::pair<double, int>> signals;
    int status;
  };
  // The first signal ends the run, and reaches the command as Ctrl-C would;
  // what ignores it is ended on the way out.
  const Case cases[] = {
      {"one that heeds signals", "", {{0.0, SIGTERM}}, 0},
      {"one that ignores them",
       "trap '' INT TERM HUP\n",
       {{0.0, SIGINT}, {0.3, SIGINT}},
       128 + SIGINT},
      {"one whose shell heeds the first signal", "trap '' INT TERM HUP\n", {{0.0, SIGHUP}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder.path() / "alarm.group");
    // It names its group once it has set its traps, and the signals come from then on.
    folder.write("bin/ALARM", std::string("#!/bin/sh\n") + c.trap +
                                  "cut -d' ' -f5 /proc/$$/stat > \"$HOME/alarm.part\"\n"
                                  "mv \"$HOME/alarm.part\" \"$HOME/alarm.group\"\n"
                                  "sleep 1000\n");
    std::filesystem::permissions(folder.path() / "bin/ALARM", std::filesystem::perms::owner_all);
    options.signals = c.signals;
    options.signals_from = [&] { return std::filesystem::exists(folder.path() / "alarm.group"); };
    auto run = run_program(options);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The last signal ends the run at once, the hanging command or not (room for a loaded
    // machine; the report gives the figures).
    ASSERT_EQ(run.signalled_at_s.size(), c.signals.size());
    EXPECT_LT(run.wall_s - run.signalled_at_s.back(), 5.0);
    // The command runs in a process group of its own, which ends with the run.
    const pid_t group = std::atoi(slurp(folder.path() / "alarm.group").c_str());
    ASSERT_GT(group, 1);
    ASSERT_NE(group, getpgrp());
    // Gone once its last process is reaped, which a loaded machine may take a while to do.
    bool group_gone = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!group_gone && std::chrono::steady_clock::now() < give_up) {
      group_gone = kill(-group, 0) != 0 && errno == ESRCH;
      if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(group_gone);
    if (!group_gone) kill(-group, SIGKILL);
  }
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

  RecordFileContents records = read_record_file(slurp(folder.path() / "SD-Dec23.TXT"));
  EXPECT_TRUE(records.problems.empty());
  EXPECT_GE(records.detections.size(), 10u);
  for (const Detection& d : records.detections)
    EXPECT_TRUE(d.has_map);
  PowerLogContents log = read_power_log(slurp(folder.path() / "POWRDATA.TXT"));
  EXPECT_EQ(log.entries.size(), 250u);

  // velnard-view draws what the scan wrote: a picture per record and one of the record file,
  // the night, the candidate, and a table row per record; the carrier that drifts at the
  // beam's rate is the one sky candidate.
  ProgramOptions view_options;
  view_options.folder = folder.path();
  view_options.args = {".", "-o", "view", "--csv", "--records"};
  auto view = run_program(view_options, VELNARD_VIEW_BINARY);
  ASSERT_EQ(view.status, 0) << view.err;
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "view")) {
    pictures += entry.path().extension() == ".png";
  }
  EXPECT_EQ(pictures, static_cast<int>(records.detections.size()) + 3);
  std::istringstream table(slurp(folder.path() / "view/detections.csv"));
  int rows = -1;  // the header
  for (std::string line; std::getline(table, line);)
    ++rows;
  EXPECT_EQ(rows, static_cast<int>(records.detections.size()));
  const std::string candidates = slurp(folder.path() / "view/candidates.csv");
  EXPECT_NE(candidates.find(",sky candidate,transit,"), std::string::npos) << candidates;
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "view/night-Dec23.png"));
}

}  // namespace
}  // namespace velnard::testing
