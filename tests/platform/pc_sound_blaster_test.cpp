// The Sound Blaster as the PC is assembled from the environment.
#include <gtest/gtest.h>

#include "capture/sound_blaster.h"
#include "platform/pc.h"
#include "support/fakes.h"

namespace velnard {
namespace {

// Builds PCs whose clock starts at a set time, then looks for a card by resetting the DSP at a
// base port; dsp_answers turns the ProgramExit of a failed reset into false. Bad settings end in
// two ways. An audio source that cannot be opened still gives a PC, with one line on stderr and no
// card answering, while a port conflict or a malformed sky makes the build itself fail with its
// text in error.
std::unique_ptr<Pc> build(PcSettings settings, std::string& error) {
  settings.clock = "@1000000000";
  return Pc::build(settings, error);
}

// Only ProgramExit counts as no answer; another exception would leave this function and fail the
// test.
bool dsp_answers(Pc& pc, std::uint16_t base) {
  testing::FakeConsole console;
  try {
    dsp_reset(pc.services().bus, base, console);
    return true;
  } catch (const ProgramExit&) {
    return false;
  }
}

TEST(PcSoundBlaster, SimulatedSkyAnswersAtTheBlasterBase) {
  PcSettings settings;
  settings.audio = "sim";
  settings.blaster_base = 0x240;
  std::string error;
  auto pc = build(settings, error);
  ASSERT_TRUE(pc) << error;
  EXPECT_TRUE(dsp_answers(*pc, 0x240));
  EXPECT_FALSE(dsp_answers(*pc, 0x220));
  IoBus& bus = pc->services().bus;
  bus.out(0x83, 0x03);  // the DMA page register is there too
  // A port that no device claims reads FFh, so getting 03h back shows that a device holds the
  // register.
  EXPECT_EQ(bus.in(0x83), 0x03);
}

TEST(PcSoundBlaster, NoCardMeansNoAnswer) {
  PcSettings settings;
  settings.audio = "none";
  std::string error;
  auto pc = build(settings, error);
  ASSERT_TRUE(pc) << error;
  EXPECT_FALSE(dsp_answers(*pc, 0x220));
}

TEST(PcSoundBlaster, SourceThatCannotBeOpenedLeavesTheCardSilentWithOneLine) {
  struct Case {
    const char* audio;
    const char* line_start;
  };
  for (Case c :
       {Case{"wav:/nonexistent/night.wav", "velnard: VELNARD_AUDIO=wav:/nonexistent/night.wav: "},
        Case{"alsa:velnard_no_such_device",
             "velnard: VELNARD_AUDIO: the ALSA capture device 'velnard_no_such_device'"}}) {
    PcSettings settings;
    settings.audio = c.audio;
    std::string error;
    ::testing::internal::CaptureStderr();
    auto pc = build(settings, error);
    // Collected before the ASSERT below, which returns from the test on failure and would
    // otherwise leave stderr captured.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pc) << error;
    // rfind from position 0 can match only at the start, so this checks how the line begins.
    EXPECT_EQ(stderr_text.rfind(c.line_start, 0), 0u) << stderr_text;
    EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
    EXPECT_FALSE(dsp_answers(*pc, 0x220));
  }
}

TEST(PcSoundBlaster, ACardOnTheDmaControllersPortsIsRefused) {
  PcSettings settings;
  settings.audio = "sim";
  settings.blaster_base = 0x000;  // its data port would be the DMA mask register 0Ah
  std::string error;
  EXPECT_FALSE(build(settings, error));
  EXPECT_EQ(error.rfind("velnard: BLASTER: a Sound Blaster at 0h would share ports", 0), 0u)
      << error;
}

TEST(PcSoundBlaster, MalformedSkyIsRefused) {
  PcSettings settings;
  settings.audio = "sim";
  // The comma separates the items: noise=12 is accepted, and the error quotes the whole setting
  // and then the item at fault, '1420.002 MHz'.
  settings.sky = "noise=12,1420.002 MHz";
  std::string error;
  EXPECT_FALSE(build(settings, error));
  EXPECT_EQ(error.rfind("velnard: VELNARD_SKY=noise=12,1420.002 MHz: '1420.002 MHz'", 0), 0u)
      << error;
}

}  // namespace
}  // namespace velnard
