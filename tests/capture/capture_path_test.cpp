// The whole capture path: a sample source, the DSP, DMA channel 1 and the
// conventional memory behind the window, driven by the program's own capture
// routines on the virtual clock. Recordings are made by sox at run time.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "capture/sound_blaster.h"
#include "capture/tone_spectrum.h"
#include "platform/backends/audio/alsa_source.h"
#include "platform/backends/audio/sky_source.h"
#include "platform/backends/audio/wav_source.h"
#include "platform/conventional_memory.h"
#include "platform/devices/dma8237.h"
#include "platform/devices/dsp.h"
#include "platform/pc_keyboard.h"
#include "platform/port_bus.h"
#include "support/fakes.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

namespace fs = std::filesystem;
using testing::strongest_tone;

// Plugs a sample source into an emulated card, runs a capture and checks what arrived in the DMA
// window, how far the virtual clock moved and whether Escape was pressed. A test first makes its
// source, from a simulated sky, a WAV file or an ALSA device, then hands it to Card, which wires
// and sets up the devices in its constructor. After that each capture() overwrites the window with
// the next block. The fixture gives every test a folder of its own for the recordings.
constexpr std::uint16_t kBase = 0x220;
// 8392 bytes: the 8192 samples and 200 more ahead of them.
constexpr std::uint16_t kLength = capture_length(8192);  // the defaults' transfer
// At 4 Hz a bin, 1000 Hz is 250 steps up; counting from 1 makes that bin 251.
constexpr int kToneBin = 1 + 1000 / 4;                   // 1000 Hz at SAMPLERATE 8192

// The card with its source, reset and set to 8192 samples a second as the
// program does at start-up, on the virtual clock.
struct Card {
  explicit Card(std::unique_ptr<SampleSource> plugged) : source(std::move(plugged)) {
    // As the PC wires it: the end presses Escape; a recording too short for one
    // block ends the run before it.
    RecordingEnd on_end{.after_last_whole =
                            [this](double left_s, double) {
                              left_unheard_s = left_s;
                              keyboard.press(kEscapeKey);
                            },
                        .before_first =
                            [this](double left_s, double) {
                              too_short_s = left_s;
                              keyboard.press(kEscapeKey);
                            },
                        .inside_transfer = [this] { keyboard.press(kEscapeKey); }};
    dsp = std::make_unique<Dsp>(kBase, dma, timebase, *source, std::move(on_end));
    EXPECT_TRUE(dma.attach_to(bus));
    EXPECT_TRUE(dsp->attach_to(bus));
    buffer.block = memory.allocate(kCaptureBufferSize);
    locate_dma_window(buffer, memory);
    dsp_reset(bus, kBase, console);
    dsp_set_time_constant(bus, time_constant_for(8192), kBase);
  }
  void capture() { capture_block(bus, keyboard, kLength, buffer.dma_window, kBase); }
  std::vector<std::uint8_t> window() const { return {buffer.window, buffer.window + kLength}; }
  void expect_tone_in_its_bin() const {
    auto peak = strongest_tone(buffer.first_sample);
    EXPECT_NEAR(peak.bin, kToneBin, 1);
    EXPECT_GT(peak.ratio, 100);
  }

  testing::TestClock timebase{1000000000.0};
  ConventionalMemory memory;
  PortBus bus;
  Dma8237 dma{memory};
  PcKeyboard keyboard{timebase};
  testing::FakeConsole console;
  std::unique_ptr<SampleSource> source;
  std::unique_ptr<Dsp> dsp;
  std::optional<double> left_unheard_s, too_short_s;
  CaptureBuffer buffer;
};

class CapturePath : public ::testing::Test {
 protected:
  CapturePath() {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("velnard-capture-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~CapturePath() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  void sox(const std::string& arguments) {
    // A failed ASSERT leaves only this helper; the test itself goes on.
    ASSERT_EQ(std::system(("sox " + arguments).c_str()), 0) << "sox " << arguments;
  }
  std::vector<std::uint8_t> bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Returns null when the file cannot be opened. EXPECT does not stop the test, so callers assert
  // the result before using it.
  std::unique_ptr<WavSource> recording(const char* name) {
    std::string why;
    auto wav = WavSource::open(path(name), why);
    EXPECT_TRUE(wav) << why;
    return wav;
  }

  fs::path dir_;
};

TEST_F(CapturePath, SimulatedCarrierTakesItsTimeAndLandsInItsBin) {
  SkySettings sky;
  ASSERT_EQ(parse_sky("noise=12,1420001000", sky), std::nullopt);
  Card card(std::make_unique<SkySource>(sky, nullptr));
  const double t0 = card.timebase.now();
  card.capture();
  // 8392 samples at about 8197 Hz take some 1.024 s of virtual time; one sample more or less is
  // allowed.
  EXPECT_NEAR(card.timebase.now() - t0, kLength / card.dsp->rate_hz(), 1 / card.dsp->rate_hz());
  EXPECT_FALSE(card.keyboard.key_waiting());
  card.expect_tone_in_its_bin();
}

TEST_F(CapturePath, RecordingAtTheCardRateIsPassedSampleForSample) {
  // Three seconds are 24576 samples, enough for the two blocks of 8392 compared below.
  sox("-n -r 8192 -c 1 -b 8 -e unsigned-integer " + path("tone.wav") + " synth 3 sine 1000");
  sox(path("tone.wav") + " -t raw " + path("tone.raw"));
  const std::vector<std::uint8_t> raw = bytes_of(path("tone.raw"));
  auto wav = recording("tone.wav");
  ASSERT_TRUE(wav);
  // Card takes over the pointer, not the object's place in memory, so this reference stays good
  // for as long as the card lives.
  WavSource& source = *wav;
  Card card(std::move(wav));
  card.capture();
  EXPECT_FALSE(source.resampling());
  EXPECT_EQ(card.window(), std::vector<std::uint8_t>(raw.begin(), raw.begin() + kLength));
  card.expect_tone_in_its_bin();
  card.capture();  // the next block takes up where this one stopped
  EXPECT_EQ(card.window(),
            std::vector<std::uint8_t>(raw.begin() + kLength, raw.begin() + 2 * kLength));
}

TEST_F(CapturePath, RecordingAtOtherRatesIsResampled) {
  // Played sample for sample, the 8000 Hz tone would land six bins high.
  for (const char* format : {"-r 44100 -c 2 -b 16 -e signed-integer", "-r 8000 -c 1 -b 8"}) {
    SCOPED_TRACE(format);
    sox("-n " + std::string(format) + " " + path("tone.wav") + " synth 3 sine 1000");
    auto wav = recording("tone.wav");
    ASSERT_TRUE(wav);
    WavSource& source = *wav;
    Card card(std::move(wav));
    card.capture();
    EXPECT_TRUE(source.resampling());
    card.expect_tone_in_its_bin();
  }
}

// Two whole blocks and a half: Escape as the second ends, so the program never
// asks for a block the recording cannot fill; the half is left unheard.
TEST_F(CapturePath, EndOfTheRecordingPressesEscapeAfterItsLastWholeBlock) {
  sox("-r 8192 -n -r 8192 -c 1 -b 8 -e unsigned-integer " + path("tone.wav") + " synth " +
      std::to_string(5 * kLength / 2) + "s sine 1000 vol 0.5");
  auto wav = recording("tone.wav");
  ASSERT_TRUE(wav);
  Card card(std::move(wav));
  card.capture();
  EXPECT_FALSE(card.keyboard.key_waiting());
  card.capture();
  card.expect_tone_in_its_bin();
  ASSERT_TRUE(card.keyboard.key_waiting());
  EXPECT_EQ(card.keyboard.read_key(), kEscapeKey);
  ASSERT_TRUE(card.left_unheard_s);
  EXPECT_NEAR(*card.left_unheard_s, kLength / 2 / 8192.0, 1e-9);  // at the file's rate
  EXPECT_FALSE(card.dsp->transfer_running());
  stop_capture(card.bus);
  EXPECT_TRUE(card.dma.channel1_masked());
}

TEST_F(CapturePath, ARecordingShorterThanABlockIsOverBeforeIt) {
  sox("-n -r 8192 -c 1 -b 8 -e unsigned-integer " + path("short.wav") + " synth 0.5 sine 1000");
  auto wav = recording("short.wav");
  ASSERT_TRUE(wav);
  Card card(std::move(wav));
  card.capture();
  ASSERT_TRUE(card.too_short_s);
  EXPECT_NEAR(*card.too_short_s, 0.5, 1e-9);
  EXPECT_FALSE(card.left_unheard_s);
}

TEST_F(CapturePath, SoundCardThroughAlsa) {
  // A capture device that reads a raw file made by sox: ALSA's file plugin over
  // its null device, so no sound card is needed.
  sox("-n -r 8192 -c 1 -b 8 -e unsigned-integer -t raw " + path("tone.raw") + " synth 3 sine 1000");
  std::ofstream(path("asound.conf")) << "pcm.velnard_test {\n"
                                        "  type file\n"
                                        "  slave.pcm \"null\"\n"
                                        "  file \"/dev/null\"\n"
                                        "  infile \""
                                     << path("tone.raw") << "\"\n  format \"raw\"\n}\n";
  // The system's alsa.conf is loaded first because it defines the "null" device that the test
  // device names as its slave.
  const std::string config = std::string(snd_config_topdir()) + "/alsa.conf:" + path("asound.conf");
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  // Drops any configuration ALSA has already cached, so that the next open reads the new path.
  snd_config_update_free_global();

  std::string why;
  // A device that does not exist has to give null and a reason, not a source.
  EXPECT_FALSE(AlsaSource::open("velnard_no_such_device", why));
  EXPECT_FALSE(why.empty());

  auto alsa = AlsaSource::open("velnard_test", why);
  ASSERT_TRUE(alsa) << why;
  AlsaSource& device = *alsa;
  Card card(std::move(alsa));
  const double t0 = card.timebase.now();
  card.capture();
  EXPECT_FALSE(card.keyboard.key_waiting());
  // The rate that 122 microseconds a sample come to, rounded, and not the 8192 asked for.
  EXPECT_EQ(device.device_rate_hz(), 8197u);
  EXPECT_FALSE(device.resampling());
  const std::vector<std::uint8_t> raw = bytes_of(path("tone.raw"));
  EXPECT_EQ(card.window(), std::vector<std::uint8_t>(raw.begin(), raw.begin() + kLength));
  card.expect_tone_in_its_bin();
  EXPECT_NEAR(card.timebase.now() - t0, kLength / card.dsp->rate_hz(), 1e-6);
}

}  // namespace
}  // namespace velnard
