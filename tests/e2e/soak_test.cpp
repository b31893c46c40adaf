// A day and a night of unattended scanning on the simulated station.
//
// 24 virtual hours of REPEAT passes over three channels while a drifting carrier
// passes through them (four blocks a visit and a 7-sigma trigger, so the noise alone
// makes no detection): memory stays flat, every record is whole, the waterfall
// keeps scrolling, the saved audio is whole blocks in every numbered file it moves
// on to, and an Escape (SIGTERM) at the end still shuts down cleanly.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "support/file_size_limit.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace velnard::testing {
namespace {

constexpr double kStartJd = 2452161.5;  // 2001-09-09 00:00 UTC

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Rows 66..256 of the waterfall, columns 64..575, as palette indices.
std::vector<std::uint8_t> waterfall_of(const std::filesystem::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<std::uint8_t> pixels;
  if (!png_image_begin_read_from_file(&image, png.c_str())) return pixels;
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> gray(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) return pixels;
  for (int y = 66; y <= 256; ++y) {
    for (int x = 64; x <= 575; ++x)
      pixels.push_back(gray[y * image.width + x]);
  }
  return pixels;
}

TEST(Soak, TwentyFourHoursStayFlatWholeAndScrolling) {
  TempFolder folder;
  folder.write("VELNARD.CFG",
               "COM=1\nCHANNEL=3\nSTEP=10\nAVERAGE=4\nTRIGGER=700\nREPEAT\nRECORD\nLOG CARRIERS\n"
               "LOG POWER\n"
               "LATITUDE=400000\nALTITUDE=450000\nAZIMUTH=1800000\n");
  ProgramOptions options = simulated_station(folder.path());
  // The carrier climbs 0.2 Hz/s from 2 kHz below the first dial: it enters the first
  // channel's passband after about 3 hours and has left the last one after about 11.
  options.env["VELNARD_CLOCK"] = "2001-09-09T00:00:00Z";
  options.env["VELNARD_SCREEN"] = "png:page.png";
  options.env["VELNARD_SKY"] = "noise=12,1419998000/0.2/10";
  options.env["VELNARD_SAVE_AUDIO"] = "night.wav";
  options.keep_stdin_open = true;
  options.timeout_s = 600;
  options.watch_interval_s = 0.2;

  // A day of audio is 700 MB: in files of at most 16 MB, as on a disk that keeps filling,
  // each read back whole as soon as the next has begun, then removed.
  constexpr sf_count_t kBlockBytes = 8392;
  int whole_files = 0;
  const auto check_saved = [&](bool all) {
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().extension() == ".wav") saved.push_back(entry.path());
    }
    // night.wav, night-1.wav, ... night-10.wav: by number.
    std::sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) {
      return std::make_pair(a.string().size(), a.string()) <
             std::make_pair(b.string().size(), b.string());
    });
    for (std::size_t i = 0; i + (all ? 0 : 1) < saved.size(); ++i) {
      auto wav = testing::read_wav(saved[i].string());
      ASSERT_TRUE(wav) << saved[i];
      EXPECT_GT(wav->info.frames, 0) << saved[i];
      EXPECT_EQ(wav->info.frames % kBlockBytes, 0) << saved[i];
      std::filesystem::remove(saved[i]);
      ++whole_files;
    }
  };

  std::vector<std::pair<double, long>> memory;  // (virtual days, resident KiB)
  std::vector<std::vector<std::uint8_t>> waterfalls;
  double next_snapshot = 0.25;
  options.watch = [&](pid_t pid, double) {
    check_saved(false);
    double days = testing::last_logged_jd(folder.path() / "POWRDATA.TXT") - kStartJd;
    if (days > 0) memory.emplace_back(days, resident_kb(pid));
    if (days >= next_snapshot) {
      std::filesystem::copy_file(folder.path() / "page.png", folder.path() / "snapshot.png",
                                 std::filesystem::copy_options::overwrite_existing);
      waterfalls.push_back(waterfall_of(folder.path() / "snapshot.png"));
      next_snapshot += 0.25;
    }
    return days >= 1.0;
  };
  ProgramRun run;
  {
    FileSizeLimit full_disk(16'000'000);  // what the run inherits
    run = run_program(options);
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  // The audio moved on at every full file, and said so, each time on two lines.
  check_saved(true);
  EXPECT_GT(whole_files, 30);
  std::istringstream told(run.err);
  int full = 0, moved = 0;
  for (std::string line; std::getline(told, line);) {
    full += line.find(
                ": writing failed (File too large); the audio is saved again in a new "
                "file once it can be written") != std::string::npos;
    moved += line.find("velnard: VELNARD_SAVE_AUDIO: the audio is saved again, in night-") == 0;
  }
  EXPECT_EQ(full + moved, whole_files * 2 - 2) << run.err;
  EXPECT_EQ(full, moved) << run.err;

  // Memory: what the run holds after its first hour it still holds at the end.
  ASSERT_GT(memory.size(), 10u);
  long settled = 0, last = memory.back().second;
  for (const auto& [days, kb] : memory) {
    if (days >= 1.0 / 24) {
      settled = kb;
      break;
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back in quarantine, so the resident size
  // grows by design; its leak check at exit stands in for this one.
  (void)last;
  (void)settled;
#else
  EXPECT_LE(last - settled, 1024) << "resident memory grew from " << settled << " to " << last
                                  << " KiB";
#endif

  // Records: every one whole, and only while the carrier can be heard, so all in the
  // first day's file.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "SD-Sep10.TXT"));
  int records = 0;
  for (const char* name : {"SD-Sep09.TXT"}) {
    std::string text = slurp(folder.path() / name);
    ASSERT_FALSE(text.empty()) << name;
    RecordFileContents contents = read_record_file(text);
    EXPECT_TRUE(contents.problems.empty()) << name << ":" << contents.problems.front().line << ": "
                                           << contents.problems.front().message;
    for (const Detection& d : contents.detections) {
      ++records;
      EXPECT_TRUE(d.has_map);
      EXPECT_TRUE(d.marked(d.frequency.carrier));
      // Hours of the day in which the carrier lies 0..4096 Hz above one of the dials.
      double hours = d.time.hour + d.time.minute / 60.0 + (d.time.day == 10 ? 24 : 0);
      EXPECT_GT(hours, 2.5) << d.sky_line;
      EXPECT_LT(hours, 11.5) << d.sky_line;
    }
  }
  EXPECT_GT(records, 100);
  PowerLogContents log = read_power_log(slurp(folder.path() / "POWRDATA.TXT"));
  EXPECT_TRUE(log.problems.empty());
  EXPECT_GT(log.entries.size(), 15000u);  // one per channel visit of four blocks

  // The waterfall: full after the first quarter day, and different at every look.
  ASSERT_GE(waterfalls.size(), 3u);
  for (std::size_t i = 1; i < waterfalls.size(); ++i) {
    ASSERT_EQ(waterfalls[i].size(), 512u * 191u);
    EXPECT_NE(waterfalls[i], waterfalls[i - 1]) << "snapshot " << i;
  }
}

}  // namespace
}  // namespace velnard::testing
