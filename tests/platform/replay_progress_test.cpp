// The replay's progress line and the console's status line it stands on.
#include "platform/backends/host/replay_progress.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/backends/audio/wav_source.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using std::chrono::milliseconds;
using testing::TempFolder;

// The text is made from three numbers alone. Times are cut to whole seconds, so 3725.9 s prints as
// 1:02:05, while the speed is rounded: 3725.9 / 83.2 is 44.8 and prints as 45x. With no time
// elapsed the speed is left out.
TEST(ReplayProgress, Text) {
  struct Case {
    double fraction, elapsed_s, recording_s;
    const char* text;
  };
  for (Case c : {
           Case{0.0, 0.0, 0.0, "replay 0.0% in 0:00:00"},
           Case{0.4234, 83.2, 259584.0, "replay 42.3% in 0:01:23, 3120x real time"},
           Case{1.0, 3725.9, 3725.9, "replay 100.0% in 1:02:05, 1x real time"},
           Case{-1, 83.2, 3725.9, "replay 1:02:05 read in 0:01:23, 45x real time"},
       }) {
    // A negative fraction in the table stands for a recording of unknown length; the text then
    // gives the recorded time read instead of a percentage.
    const auto fraction = c.fraction < 0 ? std::nullopt : std::optional<double>(c.fraction);
    EXPECT_EQ(replay_progress_text(fraction, c.elapsed_s, c.recording_s), c.text);
  }
}

TEST(ReplayProgress, ShownAtMostFourTimesASecondAndClearedBeforeAnyOtherOutput) {
  TempFolder folder;
  // Ten seconds of a recording at 8000 Hz.
  {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* file = sf_open((folder.path() / "ten.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // 128 is the middle of the unsigned 8-bit range, hence silence; 80000 of them at 8000 Hz last
    // ten seconds.
    std::vector<std::uint8_t> silence(80000, 128);
    sf_write_raw(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(file);
  }
  std::string why;
  auto recording = WavSource::open((folder.path() / "ten.wav").string(), why);
  ASSERT_TRUE(recording) << why;
  recording->start(8000.0, 0.0);

  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::uint8_t> samples(8000);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    StdioConsole console(true);
    // The lambda holds now by reference, so progress sees time pass only where the test adds to
    // it.
    ReplayProgress progress(*recording, console, [&] { return now; });
    // The recording is read before progress is told, so the share shown already counts this
    // second: one of ten gives 10.0%.
    auto read_second = [&] {
      recording->read(samples.data(), samples.size(), 0.0);
      progress.samples_taken(samples.data(), samples.size());
    };
    read_second();  // shown at once
    now += milliseconds(100);
    read_second();  // too soon
    now += milliseconds(200);
    read_second();  // 300 ms after the first: shown
    // Printing must blank the status on stderr before the text goes to stdout.
    console.print("End VELNARD\n");
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string first = "replay 10.0% in 0:00:00";
  // Three seconds of recording in 300 ms give 10x; the first line, at zero elapsed, has no speed.
  const std::string third = "replay 30.0% in 0:00:00, 10x real time";
  EXPECT_EQ(err, "\r" + first + "\r" + third + "\r" + std::string(third.size(), ' ') + "\r");
  EXPECT_EQ(out, "End VELNARD\n");
}

TEST(StdioConsole, AShorterStatusBlanksTheRestOfTheLongerOne) {
  ::testing::internal::CaptureStderr();
  {
    StdioConsole console(true);
    console.show_status("long status");
    // Six spaces cover what is left of the eleven characters before. The warning then needs to
    // blank only five.
    console.show_status("short");
    console.warn("a warning");  // on a line of its own
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\rlong status\rshort      \r     \ra warning\n");
}

TEST(StdioConsole, LiveLineOnlyOnATerminalAtMostTenTimesASecondAndCutToItsWidth) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ::testing::internal::CaptureStderr();
  {
    StdioConsole pipe(false, [&] { return now; });
    EXPECT_FALSE(pipe.status_wanted());
    // Without a terminal nothing is written, even when the caller skips status_wanted().
    pipe.show_status("never seen");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  {
    StdioConsole console(true, [&] { return now; });
    EXPECT_TRUE(console.status_wanted());
    console.show_status("first");
    now += milliseconds(50);
    EXPECT_FALSE(console.status_wanted());
    // Exactly 100 ms after the last status is late enough.
    now += milliseconds(50);
    EXPECT_TRUE(console.status_wanted());
    console.show_replay_progress("replay");
    // Not a real terminal here: 80 columns, the line cut to 79.
    console.show_status(std::string(100, 'x'));
  }
  // The replay's progress folded in after the status, which stays at the head.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\rfirst\rfirst, replay\r" + std::string(79, 'x') + "\r" + std::string(79, ' ') + "\r");
}

}  // namespace
}  // namespace velnard
