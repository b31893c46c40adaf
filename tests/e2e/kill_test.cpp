// The whole station with every output on, killed or stopped at random moments:
// whatever the kill leaves is whole, the saved audio in every numbered file. Records and power-log
// entries are read back with velnard-view's reader, the saved audio with libsndfile and sox, the
// page with libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "platform/backends/audio/wav_source.h"
#include "support/file_size_limit.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace velnard::testing {
namespace {

constexpr sf_count_t kBlockBytes = 8192 + 200;  // SAMPLES + the 200 that lead each block
constexpr int kRecordLines = 38;                // with LOG CARRIERS
constexpr int kPowerLogLines = 2;

std::string soxi_samples(const std::filesystem::path& path) {
  std::string out;
  if (std::FILE* pipe = popen(("soxi -s '" + path.string() + "' 2>&1").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
      out += line;
    pclose(pipe);
  }
  return out;
}

int line_count(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A kill can cut the write in progress (the kernel stops a write between pages
// for it): every record or entry is whole but perhaps the last, which was
// being written.
template <typename Contents>
void expect_whole_but_the_last(const Contents& contents, const std::string& text, int lines_each,
                               const std::string& name) {
  const int lines = line_count(text);
  for (const Problem& problem : contents.problems) {
    EXPECT_GT(problem.line, lines - lines_each)
        << name << ":" << problem.line << ": " << problem.message;
  }
  EXPECT_LE(contents.problems.size(), 1u) << name;
}

bool png_reads(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// Checks every file the run left; returns how many records and WAV blocks it found.
void check_files(const TempFolder& folder, int& records, sf_count_t& blocks) {
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::filesystem::path& path = entry.path();
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    if (name == "VELNARD.CFG") continue;
    if (name.rfind("SD-", 0) == 0 && path.extension() == ".TXT") {
      const std::string text = slurp(path);
      const RecordFileContents contents = read_record_file(text);
      expect_whole_but_the_last(contents, text, kRecordLines, name);
      records += static_cast<int>(contents.detections.size());
    } else if (name == "POWRDATA.TXT") {
      const std::string text = slurp(path);
      expect_whole_but_the_last(read_power_log(text), text, kPowerLogLines, name);
    } else if (name == "page.png") {
      EXPECT_TRUE(png_reads(path));
    } else if (name.rfind("night", 0) == 0 && path.extension() == ".wav") {
      auto wav = read_wav(path.string());
      ASSERT_TRUE(wav) << "libsndfile cannot open it";
      EXPECT_GT(wav->info.frames, 0);  // it appears with its first block
      EXPECT_EQ(wav->info.frames % kBlockBytes, 0) << wav->info.frames;
      EXPECT_EQ(soxi_samples(path), std::to_string(wav->info.frames) + "\n");
      EXPECT_TRUE(recording_origination(path.string()));
      blocks += wav->info.frames / kBlockBytes;
    } else if (name.rfind("night", 0) == 0 && name.ends_with(".wav.blocks")) {
      // The list of a file's blocks: whole lines, one a block, written once the block is in
      // the file (a run killed in between leaves the last one out).
      auto wav = read_wav(path.string().substr(0, path.string().size() - 7));
      ASSERT_TRUE(wav) << "a list beside no recording";
      std::istringstream lines(slurp(path));
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(line, "# VELNARD saved audio: first_sample samples utc_s dial_hz");
      sf_count_t listed = 0;
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        sf_count_t first = -1, samples = 0;
        double utc_s = 0;
        std::string dial;
        EXPECT_TRUE(fields >> first >> samples >> utc_s >> dial) << line;
        EXPECT_EQ(first, listed * kBlockBytes) << line;
        EXPECT_EQ(samples, kBlockBytes) << line;
        ++listed;
      }
      EXPECT_GE(listed, wav->info.frames / kBlockBytes - 1);
      EXPECT_LE(listed, wav->info.frames / kBlockBytes);
    } else {
      ADD_FAILURE() << "a file the run should not leave";
    }
  }
}

// How far a run has got: the bytes it has put on its standard output and in the files it
// appends to (the page is replaced whole, so it is left out).
std::uintmax_t bytes_written(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  std::error_code listing;
  for (std::filesystem::directory_iterator it(folder, listing), end; !listing && it != end;
       it.increment(listing)) {
    const std::string name = it->path().filename().string();
    if (name == "VELNARD.CFG" || name.rfind("page.png", 0) == 0) continue;
    std::error_code gone;  // a file may go between the listing and the look
    const std::uintmax_t size = std::filesystem::file_size(it->path(), gone);
    if (!gone) total += size;
  }
  return total;
}

ProgramOptions station(const TempFolder& folder, const char* clock) {
  // Two channels of four hear the carrier: a record every other visit.
  folder.write("VELNARD.CFG",
               "COM=1\nCHANNEL=4\nAVERAGE=2\nRECORD\nLOG CARRIERS\nLOG POWER\nREPEAT\n");
  ProgramOptions options;
  options.folder = folder.path();
  options.env = {{"VELNARD_AUDIO", "sim"},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_CLOCK", clock},
                 {"VELNARD_SCREEN", "png:page.png"},
                 {"VELNARD_SAVE_AUDIO", "night.wav"}};
  options.keep_stdin_open = true;
  options.timeout_s = 60;
  return options;
}

TEST(Kill, EveryFileIsWholeWhereverARunIsKilled) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int records = 0;
  sf_count_t blocks = 0;

  // On the virtual clock the start-up waits take a few milliseconds and the scan
  // runs far faster than real time. Each run is killed once it has written some
  // number of bytes, up to 6 MB, about 300 channel visits: from before the banner
  // to hundreds of visits, in whatever part of its work it is when the kill comes,
  // however fast or slow the machine runs it.
  //
  // Files cannot grow beyond 1 MB, as on a disk that keeps filling: the saved audio
  // goes on in night-1.wav, night-2.wav ... every 120 blocks or so, so the kills and
  // the stops (SIGTERM, as Escape) find it before, during and after each move. The
  // records and the power log stay well below it.
  std::uniform_int_distribution<std::uintmax_t> scanned_bytes(0, 6'000'000);
  int moves = 0;
  for (int kill = 0; kill < 30; ++kill) {
    TempFolder folder;
    ProgramOptions options = station(folder, "@1000000000");
    const std::uintmax_t at_bytes = scanned_bytes(random);
    const int signal = kill % 2 ? SIGTERM : SIGKILL;
    SCOPED_TRACE(std::string(signal == SIGTERM ? "stopped" : "killed") + " after " +
                 std::to_string(at_bytes) + " bytes");
    options.signals = {{0.0, signal}};
    options.signals_from = [&] { return bytes_written(folder.path()) >= at_bytes; };
    ProgramRun run;
    {
      FileSizeLimit full_disk(1'000'000);  // what the run inherits
      run = run_program(options);
    }
    EXPECT_EQ(run.signalled_at_s.size(), 1u) << "never got that far";
    EXPECT_EQ(run.status, signal == SIGTERM ? 0 : 128 + SIGKILL) << run.err;
    check_files(folder, records, blocks);
    moves += std::filesystem::exists(folder.path() / "night-1.wav");
  }
  EXPECT_GT(records, 0);
  EXPECT_GT(blocks, 0);
  EXPECT_GT(moves, 0);

  // On the real clock the start-up waits after the banner take nine seconds:
  // killed in them, or ended at once by two signals, a run has saved no block
  // and leaves no file.
  std::uniform_real_distribution<double> starting_s(0.0, 2.0);
  for (const bool two_signals : {false, false, true}) {
    TempFolder folder;
    ProgramOptions options = station(folder, "real");
    const double at_s = starting_s(random);
    SCOPED_TRACE("ended in the start-up wait " + std::to_string(at_s) + " s after the banner");
    if (two_signals) {
      options.signals = {{at_s, SIGTERM}, {at_s + 0.05, SIGTERM}};
    } else {
      options.signals = {{at_s, SIGKILL}};
    }
    options.signals_from = [&] { return has_printed(folder.path(), "VELNARD V1.05\n"); };
    auto run = run_program(options);
    EXPECT_EQ(run.signalled_at_s.size(), options.signals.size());
    EXPECT_EQ(run.status, 128 + (two_signals ? SIGTERM : SIGKILL)) << run.err;
    int no_records = 0;
    sf_count_t no_blocks = 0;
    check_files(folder, no_records, no_blocks);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  }
}

}  // namespace
}  // namespace velnard::testing
