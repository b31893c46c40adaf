// The recording of what the card samples: read back with libsndfile and sox,
// and replayed through the WAV source.
#include "platform/backends/audio/wav_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "platform/backends/audio/wav_source.h"
#include "support/fakes.h"
#include "support/file_size_limit.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace velnard {
namespace {

using testing::field;
using testing::FileSizeLimit;
using testing::LocalZone;
using testing::read_wav;
using testing::TempFolder;

constexpr double kCardRate = 1000000.0 / 122;  // the defaults' time constant 86h
constexpr std::size_t kBlock = 8392;           // SAMPLES + 200

std::vector<std::uint8_t> block_bytes(std::size_t n, int seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

void transfer(WavRecorder& recorder, double calendar_s, const std::vector<std::uint8_t>& bytes,
              bool stop = true, double rate = kCardRate) {
  recorder.transfer_started(rate, calendar_s);
  // As the DSP hands them over, in bursts.
  for (std::size_t at = 0; at < bytes.size(); at += 164)
    recorder.samples_taken(bytes.data() + at, std::min<std::size_t>(164, bytes.size() - at));
  if (stop) recorder.transfer_stopped(true);
}

std::string soxi(const char* option, const std::string& path) {
  std::string out;
  if (std::FILE* pipe = popen(("soxi " + std::string(option) + " " + path).c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
      out += line;
    pclose(pipe);
  }
  return out;
}

TEST(WavRecorder, SavesEveryTransferAsABroadcastWaveWithAWholeHeaderAfterEach) {
  TempFolder folder;
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // 2 h ahead of UTC in September
  testing::FakeConsole console;
  std::string error;
  auto recorder = WavRecorder::create((folder.path() / "night.wav").string(), console, error);
  ASSERT_TRUE(recorder) << error;
  const std::string path = recorder->file_path();

  const double first_s = 1000000009.25;  // 2001-09-09 01:46:49.25 UTC
  const auto first = block_bytes(kBlock, 0), second = block_bytes(kBlock, 3);
  transfer(*recorder, first_s, first);
  // Readable with the whole block while the run goes on.
  EXPECT_EQ(soxi("-s", path), "8392\n");
  transfer(*recorder, first_s + 1.5, second);
  // Transfers cut short are not saved: by a reset, or left running when the run ends.
  recorder->transfer_started(kCardRate, first_s + 3.0);
  recorder->samples_taken(first.data(), 1000);
  recorder->transfer_stopped(false);
  transfer(*recorder, first_s + 4.5, block_bytes(1000, 5), false);
  EXPECT_EQ(soxi("-s", path), "16784\n");
  recorder.reset();

  EXPECT_EQ(soxi("-r", path), "8197\n");  // 8196.72 Hz to whole hertz
  EXPECT_EQ(soxi("-c", path), "1\n");
  EXPECT_EQ(soxi("-e", path), "Unsigned Integer PCM\n");
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  std::vector<std::uint8_t> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(wav->bytes, all);

  ASSERT_TRUE(wav->bext);
  const SF_BROADCAST_INFO& bext = *wav->bext;
  EXPECT_EQ(field(bext.originator, 32), "VELNARD");
  EXPECT_EQ(field(bext.origination_date, 10), "2001-09-09");  // local time
  EXPECT_EQ(field(bext.origination_time, 8), "03:46:49");
  // 03:46:49.25 since local midnight at 8197 Hz.
  EXPECT_EQ(bext.time_reference_low, 111555022u);
  EXPECT_EQ(bext.time_reference_high, 0u);
  EXPECT_NE(field(bext.description, 256).find("2001-09-09T01:46:49.250000000Z"), std::string::npos)
      << field(bext.description, 256);
  // Marked as whole transfers back to back, in EBU R 98's form, for the replay
  // (libsndfile adds a line of its own).
  EXPECT_EQ(field(bext.coding_history, 256)
                .rfind("A=PCM,F=8197,W=8,M=mono,T=VELNARD transfers back to back\r\n", 0),
            0u)
      << field(bext.coding_history, 256);
  EXPECT_TRUE(broadcast_gapless(bext));
  // The replay finds the first sample's instant exactly.
  EXPECT_EQ(recording_origination(path), first_s);
  EXPECT_EQ(console.warned(), "");
}

TEST(WavRecorder, ReplaysByteForByteThroughTheWavSource) {
  TempFolder folder;
  testing::FakeConsole console;
  std::string error;
  auto recorder = WavRecorder::create((folder.path() / "night.wav").string(), console, error);
  ASSERT_TRUE(recorder) << error;
  const std::string path = recorder->file_path();
  std::vector<std::uint8_t> every_value(kBlock);
  for (std::size_t i = 0; i < every_value.size(); ++i)
    every_value[i] = static_cast<std::uint8_t>(i);
  transfer(*recorder, 1000000000.0, every_value);
  recorder.reset();

  auto source = WavSource::open(path, error);
  ASSERT_TRUE(source) << error;
  source->start(kCardRate, 0.0);
  EXPECT_FALSE(source->resampling());
  std::vector<std::uint8_t> replayed(kBlock + 10);
  EXPECT_EQ(source->read(replayed.data(), replayed.size(), 0.0), kBlock);
  replayed.resize(kBlock);
  EXPECT_EQ(replayed, every_value);
  EXPECT_TRUE(source->ended());
}

TEST(WavRecorder, NeverReplacesAFileAndLeavesNoneWhenNothingWasSaved) {
  TempFolder folder;
  folder.write("night.wav", "last night");
  folder.write("night-1.wav", "the night before");
  testing::FakeConsole console;
  std::string error;
  const std::string asked = (folder.path() / "night.wav").string();
  auto recorder = WavRecorder::create(asked, console, error);
  ASSERT_TRUE(recorder) << error;
  EXPECT_EQ(recorder->file_path(), (folder.path() / "night-2.wav").string());
  EXPECT_EQ(console.warned(), "velnard: VELNARD_SAVE_AUDIO: " + asked +
                                  " exists; the audio is saved to " + recorder->file_path() + "\n");
  transfer(*recorder, 1000000000.0, block_bytes(kBlock, 0));
  recorder.reset();
  EXPECT_EQ(folder.read("night.wav"), "last night");
  EXPECT_EQ(folder.read("night-1.wav"), "the night before");
  EXPECT_EQ(read_wav((folder.path() / "night-2.wav").string())->info.frames, 8392);

  // A run that ends before its first sample leaves no empty file to stand in the way.
  for (bool transfer_started : {false, true}) {
    recorder = WavRecorder::create((folder.path() / "empty.wav").string(), console, error);
    ASSERT_TRUE(recorder) << error;
    if (transfer_started) recorder->transfer_started(kCardRate, 1000000000.0);
    recorder.reset();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "empty.wav"));
  }
}

// Before its first block the recording is not on disk; from then on the file is
// a whole WAV at every moment, its header up to date after each block.
TEST(WavRecorder, TheFileAppearsWithItsFirstBlockAndIsWholeAtEveryMoment) {
  TempFolder folder;
  testing::FakeConsole console;
  std::string error;
  auto recorder = WavRecorder::create((folder.path() / "night.wav").string(), console, error);
  ASSERT_TRUE(recorder) << error;
  recorder->follow_dial([] { return std::optional<double>(1420000100.0); });
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // the start-up wait
  recorder->transfer_started(kCardRate, 1000000000.0);
  const auto bytes = block_bytes(kBlock, 1);
  recorder->samples_taken(bytes.data(), kBlock / 2);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // the first block under way
  recorder->samples_taken(bytes.data() + kBlock / 2, kBlock - kBlock / 2);
  recorder->transfer_stopped(true);
  // The file and, beside it, the list of its blocks with the dial each was taken on.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
  auto wav = read_wav(recorder->file_path());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->bytes, bytes);
  EXPECT_EQ(soxi("-s", recorder->file_path()), "8392\n");
  EXPECT_EQ(testing::slurp(recorder->file_path() + ".blocks"),
            "# VELNARD saved audio: first_sample samples utc_s dial_hz\n"
            "0 8392 1000000000.000000 1420000100\n");
}

TEST(WavRecorder, AFileThatCannotBeCreatedIsOneLineNamingTheVariable) {
  testing::FakeConsole console;
  std::string error;
  EXPECT_FALSE(WavRecorder::create("/nonexistent/folder/night.wav", console, error));
  EXPECT_EQ(error,
            "velnard: VELNARD_SAVE_AUDIO=/nonexistent/folder/night.wav: the file cannot be "
            "created: No such file or directory");
  TempFolder folder;
  EXPECT_FALSE(WavRecorder::create(folder.path().string(), console, error));
  EXPECT_EQ(error, "velnard: VELNARD_SAVE_AUDIO=" + folder.path().string() +
                       " is a folder; give a file name (night.wav)");
  // A device (through a link to /dev/null) or a FIFO is refused, not saved beside.
  const auto null = folder.path() / "null.wav", fifo = folder.path() / "fifo.wav";
  std::filesystem::create_symlink("/dev/null", null);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(WavRecorder::create(null.string(), console, error));
  EXPECT_EQ(error, "velnard: VELNARD_SAVE_AUDIO=" + null.string() +
                       " is a character device; give a file name (night.wav)");
  EXPECT_FALSE(WavRecorder::create(fifo.string(), console, error));
  EXPECT_EQ(error, "velnard: VELNARD_SAVE_AUDIO=" + fifo.string() +
                       " is a FIFO; give a file name (night.wav)");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

// A disk that fills: the block it cuts is taken back, so the file keeps whole
// blocks; when space returns the recording goes on in the next numbered file,
// dated by its own first block.
TEST(WavRecorder, AfterAFullDiskSavingGoesOnInTheNextFileWithWholeBlocks) {
  TempFolder folder;
  testing::FakeConsole console;
  std::string error;
  auto recorder = WavRecorder::create((folder.path() / "night.wav").string(), console, error);
  ASSERT_TRUE(recorder) << error;
  const double t = 1000000000.0;
  {
    FileSizeLimit limit(5 * kBlock / 2);  // the header and two blocks, and a half
    for (int i = 0; i < 3; ++i)
      transfer(*recorder, t + 2 * i, block_bytes(kBlock, i));
    limit.set(kBlock / 2);  // no new file takes a block either
    for (int i = 3; i < 5; ++i)
      transfer(*recorder, t + 2 * i, block_bytes(kBlock, i));
    limit.set(RLIM_INFINITY);
    for (int i = 5; i < 7; ++i)
      transfer(*recorder, t + 2 * i, block_bytes(kBlock, i));
  }
  recorder.reset();

  const std::string first = (folder.path() / "night.wav").string(),
                    second = (folder.path() / "night-1.wav").string();
  for (const auto& [path, blocks, first_block] :
       {std::tuple{first, 2, 0}, std::tuple{second, 2, 5}}) {
    SCOPED_TRACE(path);
    auto wav = read_wav(path);
    ASSERT_TRUE(wav);
    std::vector<std::uint8_t> expected;
    for (int i = first_block; i < first_block + blocks; ++i) {
      const auto block = block_bytes(kBlock, i);
      expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(wav->bytes, expected);
    EXPECT_EQ(soxi("-s", path), std::to_string(blocks * kBlock) + "\n");
    EXPECT_EQ(recording_origination(path), t + 2 * first_block);
  }
  // Beside each file the list of its blocks, where they lie in it and when they began; the
  // lost ones in neither.
  EXPECT_EQ(testing::slurp(first + ".blocks"),
            "# VELNARD saved audio: first_sample samples utc_s dial_hz\n"
            "0 8392 1000000000.000000 -\n"
            "8392 8392 1000000002.000000 -\n");
  EXPECT_EQ(testing::slurp(second + ".blocks"),
            "# VELNARD saved audio: first_sample samples utc_s dial_hz\n"
            "0 8392 1000000010.000000 -\n"
            "8392 8392 1000000012.000000 -\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 4);
  EXPECT_EQ(console.warned(),
            "velnard: VELNARD_SAVE_AUDIO: " + first +
                ": writing failed (File too large); the audio is saved again in a new file "
                "once it can be written\n"
                "velnard: VELNARD_SAVE_AUDIO: the audio is saved again, in " +
                second + "; 3 blocks were lost\n");
}

TEST(WavRecorder, AFullFileOrANewRateGoesOnInTheNextFreeName) {
  TempFolder folder;
  testing::FakeConsole console;
  std::string error;
  // A transfer begins in a file only while 64 KiB more fit: three blocks here.
  auto recorder = WavRecorder::create((folder.path() / "night.wav").string(), console, error,
                                      2 * kBlock + 65536);
  ASSERT_TRUE(recorder) << error;
  const double t = 1000000000.0;
  for (int i = 0; i < 4; ++i)
    transfer(*recorder, t + 2 * i, block_bytes(kBlock, i));
  transfer(*recorder, t + 8, block_bytes(11111, 0), true, 1000000.0 / 90);  // tc A6h
  recorder.reset();

  struct Expected {
    const char* name;
    sf_count_t frames;
    int rate;
    double first_s;
  };
  for (Expected e :
       {Expected{"night.wav", 3 * kBlock, 8197, t}, Expected{"night-1.wav", kBlock, 8197, t + 6},
        Expected{"night-2.wav", 11111, 11111, t + 8}}) {
    const std::string path = (folder.path() / e.name).string();
    auto wav = read_wav(path);
    ASSERT_TRUE(wav) << e.name;
    EXPECT_EQ(wav->info.frames, e.frames) << e.name;
    EXPECT_EQ(wav->info.samplerate, e.rate) << e.name;
    EXPECT_EQ(recording_origination(path), e.first_s) << e.name;
  }
  EXPECT_NE(console.warned().find("night.wav is full; the audio is saved on in "),
            std::string::npos)
      << console.warned();
  EXPECT_NE(console.warned().find("the card's rate changed; the audio is saved on in "),
            std::string::npos)
      << console.warned();
}

}  // namespace
}  // namespace velnard
