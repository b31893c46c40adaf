// A recording replayed by the PC as assembled from the environment: its clock,
// and the captures it gives the program.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "capture/sound_blaster.h"
#include "control/scan_driver.h"
#include "platform/pc.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::TempFolder;

constexpr double kCardRate = 1000000.0 / 122;
constexpr std::uint16_t kBlock = 8392;
constexpr double kFirstSample_s = 1000000009.000420570;

// Two blocks, as VELNARD saves them, the first sample at kFirstSample_s.
std::string make_recording(const TempFolder& folder) {
  testing::FakeConsole console;
  std::string error;
  auto recorder = WavRecorder::create((folder.path() / "night.wav").string(), console, error);
  EXPECT_TRUE(recorder) << error;
  std::vector<std::uint8_t> block(kBlock);
  for (int b = 0; b < 2; ++b) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::uint8_t>(i + b);
    recorder->transfer_started(kCardRate, kFirstSample_s + b * 1.5);
    recorder->samples_taken(block.data(), block.size());
    recorder->transfer_stopped(true);
  }
  return recorder->file_path();
}

struct Capture {
  std::uint8_t first_byte;
  double calendar_s;  // when it completed
  std::int64_t processor_ms;
};

// The program's own capture of one block.
Capture capture(Pc& pc, CaptureBuffer& buffer) {
  ScanServices s = pc.services();
  capture_block(s.bus, s.keyboard, kBlock, buffer.dma_window, 0x220);
  return {buffer.window[1], pc.calendar_time(), s.clock.processor_ms()};
}

// The Sound Blaster reset and set to the card's rate, and a capture buffer.
CaptureBuffer start_card(ScanServices s) {
  testing::FakeConsole console;
  dsp_reset(s.bus, 0x220, console);
  dsp_set_time_constant(s.bus, 0x86, 0x220);
  CaptureBuffer buffer;
  buffer.block = s.memory.allocate(kCaptureBufferSize);
  locate_dma_window(buffer, s.memory);
  return buffer;
}

TEST(PcReplay, WithoutAClockTheFirstSampleIsReadAtTheTimeItWasTaken) {
  TempFolder folder;
  PcSettings settings;
  settings.audio = "wav:" + make_recording(folder);
  std::string error;
  auto pc = Pc::build(settings, error);
  ASSERT_TRUE(pc) << error;
  ASSERT_TRUE(pc->on_virtual_clock());
  // Ten seconds ahead: the start-up's waits come before the first capture.
  EXPECT_EQ(pc->calendar_time(), 1000000009.0 - 10.0);

  Clock& clock = pc->services().clock;
  CaptureBuffer buffer = start_card(pc->services());
  wait_seconds(clock, 9);  // the waits
  const std::int64_t before_ms = clock.processor_ms();

  const Capture first = capture(*pc, buffer);
  const double transfer_s = kBlock / kCardRate;
  EXPECT_EQ(first.first_byte, 1);
  EXPECT_NEAR(first.calendar_s, kFirstSample_s + transfer_s, 1e-3);
  EXPECT_EQ(clock.calendar_seconds(), 1000000010);
  // The processor clock runs on by the transfer's length only.
  EXPECT_NEAR(first.processor_ms - before_ms, transfer_s * 1000, 2);

  const Capture second = capture(*pc, buffer);
  EXPECT_EQ(second.first_byte, 2);
  EXPECT_NEAR(second.calendar_s - first.calendar_s, transfer_s, 1e-3);
  EXPECT_NEAR(second.processor_ms - first.processor_ms, transfer_s * 1000, 2);
}

struct Block {
  std::vector<std::uint8_t> window;  // all bytes of the capture
  double calendar_s;
  std::int64_t processor_ms;
};

// The start-up's three waits, then blocks captured with some processing time between.
std::vector<Block> run_blocks(Pc& pc, int blocks) {
  ScanServices s = pc.services();
  for (int wait = 0; wait < 3; ++wait)
    wait_seconds(s.clock, 3);
  CaptureBuffer buffer = start_card(s);
  std::vector<Block> result;
  for (int b = 0; b < blocks; ++b) {
    const Capture done = capture(pc, buffer);
    result.push_back({std::vector<std::uint8_t>(buffer.window, buffer.window + kBlock),
                      done.calendar_s, done.processor_ms});
    for (int poll = 0; poll < 50 * b; ++poll)
      s.keyboard.key_waiting();
  }
  s.memory.release(buffer.block);
  return result;
}

TEST(PcReplay, FillsTheSameDmaWindowsAtTheSameTimesAsTheLiveRun) {
  TempFolder folder;
  PcSettings live;
  live.audio = "sim";
  live.sky = "noise=20,1420002000/0.5/30";
  live.clock = "@1000000000";
  live.save_audio = (folder.path() / "night.wav").string();
  std::string error;
  auto pc = Pc::build(live, error);
  ASSERT_TRUE(pc) << error;
  const std::vector<Block> night = run_blocks(*pc, 5);
  pc.reset();

  PcSettings replay;
  replay.audio = "wav:" + live.save_audio;
  pc = Pc::build(replay, error);
  ASSERT_TRUE(pc) << error;
  const std::vector<Block> again = run_blocks(*pc, 5);
  ASSERT_EQ(again.size(), night.size());
  for (std::size_t b = 0; b < night.size(); ++b) {
    EXPECT_EQ(again[b].window, night[b].window) << "block " << b;
    // To the last bit: the calendar is the night's, and the processor clock runs alike.
    EXPECT_EQ(again[b].calendar_s, night[b].calendar_s) << "block " << b;
    EXPECT_EQ(again[b].processor_ms - again[0].processor_ms,
              night[b].processor_ms - night[0].processor_ms)
        << "block " << b;
  }
}

TEST(PcReplay, AGivenClockWins) {
  TempFolder folder;
  PcSettings settings;
  settings.audio = "wav:" + make_recording(folder);
  settings.clock = "real";
  std::string error;
  auto pc = Pc::build(settings, error);  // VELNARD_CLOCK=real
  ASSERT_TRUE(pc) << error;
  EXPECT_FALSE(pc->on_virtual_clock());

  settings.clock = "@1100000000";
  pc = Pc::build(settings, error);
  ASSERT_TRUE(pc) << error;
  CaptureBuffer buffer = start_card(pc->services());
  const Capture first = capture(*pc, buffer);
  EXPECT_NEAR(first.calendar_s, 1100000000 + kBlock / kCardRate, 1e-3);
}

TEST(PcReplay, SavingAudioIsSetUpBeforeTheRun) {
  TempFolder folder;
  PcSettings settings;
  settings.audio = "none";
  settings.clock = "@1000000000";
  settings.save_audio = (folder.path() / "missing" / "night.wav").string();
  std::string error;
  EXPECT_FALSE(Pc::build(settings, error));
  EXPECT_EQ(
      error.rfind(
          "velnard: VELNARD_SAVE_AUDIO=" + settings.save_audio + ": the file cannot be created", 0),
      0u)
      << error;

  // No card, so nothing is saved and no file is made.
  settings.save_audio = (folder.path() / "night.wav").string();
  auto pc = Pc::build(settings, error);
  ASSERT_TRUE(pc) << error;
  EXPECT_FALSE(std::filesystem::exists(settings.save_audio));
  pc.reset();
  EXPECT_FALSE(std::filesystem::exists(settings.save_audio));
}

}  // namespace
}  // namespace velnard
