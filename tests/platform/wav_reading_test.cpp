// How a WAV recording is read across transfers: the scan's own saved audio
// sample for sample, any other in time, as a live card would have heard it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends/audio/wav_recorder.h"
#include "platform/backends/audio/wav_source.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::TempFolder;

constexpr double kCardRate = 1000000.0 / 122;  // 8196.7 Hz: a file at 8197 Hz is taken as is
constexpr double kFileRate = 8197;

// n samples at 8197 Hz, sample i being i mod 256, with the bext chunk when one is given.
std::string write_ramp(const TempFolder& folder, const char* name, std::size_t n,
                       const std::optional<SF_BROADCAST_INFO>& bext) {
  const std::string path = (folder.path() / name).string();
  SF_INFO info{};
  info.samplerate = static_cast<int>(kFileRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (bext) {
    SF_BROADCAST_INFO copy = *bext;
    EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &copy, sizeof copy), SF_TRUE);
  }
  std::vector<std::uint8_t> ramp(n);
  for (std::size_t i = 0; i < n; ++i)
    ramp[i] = static_cast<std::uint8_t>(i);
  sf_write_raw(file, ramp.data(), static_cast<sf_count_t>(n));
  sf_close(file);
  return path;
}

// One transfer of n samples begun at t_s: the index (mod 256) of its first sample.
int transfer(WavSource& source, double t_s, std::size_t n) {
  source.start(kCardRate, t_s);
  EXPECT_TRUE(source.holds(n));
  std::vector<std::uint8_t> samples(n);
  EXPECT_EQ(source.read(samples.data(), n, 0.0), n);
  source.stop(true);
  return samples[0];
}

// The transfers of a run that pauses 2 ms after each block, and once 0.5 s (a receiver
// tuned), then waits 10 s near the recording's end: the first samples they take.
std::vector<int> first_samples(WavSource& source) {
  const double block_s = 1000 / kCardRate;
  std::vector<int> firsts;
  double t = 0;
  for (const double pause_s : {0.002, 0.002, 0.5, 10.0}) {
    firsts.push_back(transfer(source, t, 1000));
    t += block_s + pause_s;
  }
  firsts.push_back(transfer(source, t, 1000));
  return firsts;
}

TEST(WavReading, AnotherRecordingIsReadInTimeAndTheScansOwnSampleForSample) {
  TempFolder folder;
  std::string why;
  auto own = WavSource::open(
      write_ramp(folder, "own.wav", 12000, broadcast_info_for(1000000000.0, 8197)), why);
  ASSERT_TRUE(own) << why;
  EXPECT_TRUE(own->gapless());
  // Every sample once, in order, whatever the pauses.
  EXPECT_EQ(first_samples(*own),
            (std::vector<int>{0, 1000 % 256, 2000 % 256, 3000 % 256, 4000 % 256}));

  auto other = WavSource::open(write_ramp(folder, "arecord.wav", 12000, std::nullopt), why);
  ASSERT_TRUE(other) << why;
  EXPECT_FALSE(other->gapless());
  // The short pauses pass over nothing; the long one passes over all the time since the
  // first transfer that the samples taken do not account for; the wait near the end no
  // more than leaves the last transfer whole: it takes the recording's last 1000 samples.
  const double block_s = 1000 / kCardRate;
  const auto due = [](double t_s) { return static_cast<int>(std::floor(t_s * kFileRate + 0.5)); };
  const int fourth = due(3 * block_s + 0.004 + 0.5);
  EXPECT_EQ(first_samples(*other),
            (std::vector<int>{0, 1000 % 256, 2000 % 256, fourth % 256, (12000 - 1000) % 256}));
  EXPECT_FALSE(other->holds(1000));  // and no whole transfer more
  EXPECT_DOUBLE_EQ(other->seconds_left(), 0.0);
}

// Files the scan saved before the mark was written are its own too: VELNARD's
// originator and description tell them.
TEST(WavReading, TheScansOwnAudioIsKnownByItsMarkOrItsOlderBext) {
  const SF_BROADCAST_INFO marked = broadcast_info_for(1000000000.0, 8197);
  SF_BROADCAST_INFO older = marked;
  std::memset(older.coding_history, 0, sizeof older.coding_history);
  older.coding_history_size = 0;
  SF_BROADCAST_INFO other_program{};
  std::strcpy(other_program.originator, "sox");
  std::strcpy(other_program.description, "Sound Blaster capture by VELNARD, first sample");
  SF_BROADCAST_INFO other_description = older;
  std::strcpy(other_description.description, "a night at the dish");
  EXPECT_TRUE(broadcast_gapless(marked));
  EXPECT_TRUE(broadcast_gapless(older));
  EXPECT_FALSE(broadcast_gapless(other_program));
  EXPECT_FALSE(broadcast_gapless(other_description));
}

}  // namespace
}  // namespace velnard
