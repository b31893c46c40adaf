// When a recording's first sample was taken, as a replay dates it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/backends/audio/wav_source.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace velnard {
namespace {

using testing::LocalZone;
using testing::TempFolder;

// One second of silence at 8000 Hz, with the bext chunk when one is given.
void write_recording(const std::string& path, const SF_BROADCAST_INFO* bext) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  if (bext) {
    SF_BROADCAST_INFO copy = *bext;
    ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &copy, sizeof copy), SF_TRUE);
  }
  std::vector<std::uint8_t> silence(8000, 128);
  sf_write_raw(file, silence.data(), static_cast<sf_count_t>(silence.size()));
  sf_close(file);
}

SF_BROADCAST_INFO bext_of(const char* date, const char* time, std::uint64_t time_reference,
                          const char* description = "") {
  SF_BROADCAST_INFO bext{};
  std::memcpy(bext.origination_date, date, std::strlen(date));
  std::memcpy(bext.origination_time, time, std::strlen(time));
  std::strcpy(bext.description, description);
  bext.time_reference_low = static_cast<std::uint32_t>(time_reference);
  bext.time_reference_high = static_cast<std::uint32_t>(time_reference >> 32);
  return bext;
}

TEST(RecordingOrigination, BextDateAndTimeAreLocalAndTheTimeReferenceGivesTheFraction) {
  TempFolder folder;
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::string path = (folder.path() / "night.wav").string();
  // 03:46:49 CEST is 01:46:49 UTC, 1000000009 s.
  const std::uint64_t at_03_46_49_5 = (3 * 3600 + 46 * 60 + 49) * 8000ull + 4000;
  struct Case {
    SF_BROADCAST_INFO bext;
    double expected_s;
  };
  for (const Case& c : {
           Case{bext_of("2001-09-09", "03:46:49", 0), 1000000009.0},
           Case{bext_of("2001-09-09", "03:46:49", at_03_46_49_5), 1000000009.5},
           // Other tools' separators.
           Case{bext_of("2001:09:09", "03-46-49", at_03_46_49_5), 1000000009.5},
           // A time reference that is not this time of day (a timeline position) is left out.
           Case{bext_of("2001-09-09", "03:46:49", 8000 * 3600), 1000000009.0},
           // The exact instant VELNARD writes wins over the local fields.
           Case{bext_of("2001-09-09", "03:46:49", at_03_46_49_5,
                        "Sound Blaster capture by VELNARD, first sample "
                        "2001-09-09T01:46:49.000123456Z"),
                1000000009.000123456},
           // In winter, an hour ahead.
           Case{bext_of("2001-01-01", "01:00:00", 0), 978307200.0},
       }) {
    write_recording(path, &c.bext);
    EXPECT_EQ(recording_origination(path), c.expected_s)
        << c.bext.origination_date << " " << c.bext.origination_time;
  }
}

TEST(RecordingOrigination, WithoutADateItIsTheModificationTimeLessTheDuration) {
  TempFolder folder;
  const std::string path = (folder.path() / "night.wav").string();
  const SF_BROADCAST_INFO undated = bext_of("", "", 0, "no date");
  for (const SF_BROADCAST_INFO* bext : {static_cast<const SF_BROADCAST_INFO*>(nullptr), &undated}) {
    write_recording(path, bext);
    const timespec times[2] = {{1000000100, 0}, {1000000100, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(recording_origination(path), 1000000099.25);  // one second of audio
  }
  folder.write("noise.wav", "not a recording");
  EXPECT_FALSE(recording_origination((folder.path() / "noise.wav").string()));
  EXPECT_FALSE(recording_origination((folder.path() / "missing.wav").string()));
}

}  // namespace
}  // namespace velnard
