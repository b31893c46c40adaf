// The software receiver on wideband IQ recordings (SigMF, raw), and the SigMF
// recordings it saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/backends/sdr/iq_file_reader.h"
#include "platform/backends/sdr/sdr_receiver.h"
#include "platform/backends/sdr/sigmf_writer.h"
#include "platform/sdr_spectrum.h"
#include "support/fakes.h"
#include "support/sigmf_file.h"
#include "support/temp_folder.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

using nlohmann::json;
using testing::AudioSpectrum;
using testing::TempFolder;

// Replays synthetic IQ recordings through the software receiver and judges the audio by its
// spectrum, its length or its exact bytes. The tests build tones around a centre frequency, write
// them to a temporary folder, open them with the reader and hand that to a Replay, which tunes by
// CI-V frame and captures blocks of card samples. A virtual clock ties the two together: a
// transfer hears the recording at the clock's time, so tuning, capturing and sleeping have to
// happen in the order a test means. The later tests cover damaged input, files cut short, and
// recordings saved by the writer and replayed.
constexpr double kCardRate = 1000000.0 / 122;
constexpr double kRate = 240000.0;
constexpr double kCentre = 1420e6;
constexpr double kStart = 1000000000.0;

std::vector<std::complex<double>> sky(double seconds, const std::vector<testing::IqTone>& tones) {
  return testing::iq_sky(seconds, kRate, kCentre, tones);
}

std::string samples_as(const std::string& datatype, const std::vector<std::complex<double>>& iq) {
  return testing::iq_bytes(datatype, iq);
}

// Uses the shared rate and centre. When captures is left out, a null JSON value is handed on in
// its place.
void write_sigmf(const TempFolder& folder, const std::string& base, const std::string& datatype,
                 const std::vector<std::complex<double>>& iq, json captures = json()) {
  testing::write_sigmf(folder.path() / base, datatype, kRate, kCentre, iq, std::move(captures));
}

// A receiver playing one recording, with the clock and console it uses. Both are declared before
// the receiver, so they outlive it on destruction.
struct Replay {
  testing::TestClock time{kStart};
  testing::FakeConsole console;
  std::unique_ptr<SdrReceiver> receiver;

  explicit Replay(std::unique_ptr<IqFileReader> recording) {
    EXPECT_TRUE(recording);
    if (recording) {
      // The function given last returns its argument, so times pass through it unchanged.
      receiver = std::make_unique<SdrReceiver>(time, std::move(recording), console,
                                               [](double t) { return t; });
    }
  }
  // Builds the CI-V set-frequency frame and sends it, then reads until the line has nothing more
  // to give.
  void tune(double dial_hz) {
    Bytes frame = {0xFE, 0xFE, 0x34, 0xE0, 0x05};
    // Rounded to whole hertz in a 64-bit integer, as five BCD pairs reach 9999999999, which does
    // not fit in 32 bits.
    auto rest = static_cast<long long>(std::llround(dial_hz));
    // Lowest pair first, tens in the high nibble: 1420020000 Hz becomes 00 00 02 20 14.
    for (int i = 0; i < 5; ++i, rest /= 100)
      frame.push_back(static_cast<std::uint8_t>((rest % 100 / 10) << 4 | rest % 10));
    frame.push_back(0xFD);
    for (std::uint8_t b : frame)
      receiver->send(b);
    // A word with a zero high byte is a received byte, here the echo or the reply. The first word
    // with a bit set there ends the loop.
    while (receiver->receive() >> 8 == 0) {
    }
  }
  // One transfer of up to n samples, starting at the timebase's time (moved on by it).
  std::vector<std::uint8_t> capture(std::size_t n) {
    std::vector<std::uint8_t> samples(n);
    receiver->start(kCardRate, time.now());
    const std::size_t got = receiver->read(samples.data(), n, 0.0);
    receiver->stop(true);
    // A transfer can come up short at the end of a recording, so the result is cut to what was
    // read and callers can add up the sizes.
    samples.resize(got);
    // Moves the clock past the block and 0.1 s more: 2048 samples take about 0.25 s, so the next
    // transfer starts about 0.35 s after this one.
    time.sleep_until(time.now() + static_cast<double>(got) / kCardRate + 0.1);
    return samples;
  }
  using Bytes = std::vector<std::uint8_t>;
};

// The path may be the description's own or the base name without an extension; the tests use both.
std::unique_ptr<IqFileReader> open_sigmf(const std::string& path) {
  std::string why;
  auto reader = IqFileReader::open_sigmf(path, why);
  EXPECT_TRUE(reader) << why;
  return reader;
}

TEST(IqRecording, EachFormIsHeardAtItsFrequencyAboveTheDial) {
  TempFolder folder;
  const double dial = kCentre + 20000;
  // The tone below the dial is given five times the level of the one above, so a receiver that let
  // the lower sideband through would peak at 1500 Hz and not at 1000.
  const auto iq = sky(2.0, {{dial + 1000, 0.01}, {dial - 1500, 0.05}});
  for (const char* datatype : {"cu8", "ci16_le", "cf32_le"}) {
    write_sigmf(folder, datatype, datatype, iq);
    Replay replay(open_sigmf((folder.path() / datatype).string() + ".sigmf-meta"));
    replay.tune(dial);
    // 8192 samples at about 8197 Hz last one second, half of the recording, and resolve about 1
    // Hz.
    AudioSpectrum heard(replay.capture(8192), kCardRate);
    EXPECT_GT(heard.level_at(1000), 1000) << datatype;
    EXPECT_LT(heard.level_at(1500), 20) << datatype << ": below the dial";
    EXPECT_NEAR(heard.peak_hz(), 1000, 2) << datatype;
  }
  // rtl_sdr's raw capture, its centre and rate given.
  folder.write("night.cu8", samples_as("cu8", iq));
  std::string why;
  Replay raw(IqFileReader::open_raw((folder.path() / "night.cu8").string(), IqFormat::cu8, kCentre,
                                    kRate, why));
  raw.tune(dial);
  EXPECT_NEAR(AudioSpectrum(raw.capture(8192), kCardRate).peak_hz(), 1000, 2);
}

TEST(IqRecording, EachTransferHearsWhatTheRecordingHeldAtItsTime) {
  TempFolder folder;
  // A tone that moves from 1000 Hz to 2000 Hz above the dial four seconds in.
  write_sigmf(folder, "night", "cu8",
              sky(8.0, {{kCentre + 1000, 0.01, 0, 4}, {kCentre + 2000, 0.01, 4, 8}}));
  Replay replay(open_sigmf((folder.path() / "night").string()));
  replay.tune(kCentre);
  // Taken after tuning, so that the later sleep is measured from the start of the first transfer.
  const double first_s = replay.time.now();
  EXPECT_NEAR(AudioSpectrum(replay.capture(4096), kCardRate).peak_hz(), 1000, 2);
  // Five seconds in is past the change at four seconds, so only the second tone should be heard.
  replay.time.sleep_until(first_s + 5.0);
  EXPECT_NEAR(AudioSpectrum(replay.capture(4096), kCardRate).peak_hz(), 2000, 2);
  // The second transfer starts at 5.0 s and lasts 4096 / 8196.7, about 0.5 s. The stretch skipped
  // between the transfers counts as read.
  EXPECT_NEAR(replay.receiver->seconds_read(), 5.5, 0.1);
  EXPECT_EQ(replay.receiver->duration_s(), 8.0);
}

// A dial is heard while its band (dial .. dial + half the card's rate) lies in
// the middle 0.8 of the span; elsewhere, at the edges the SDR's own filter
// shapes or beyond, it hears silence, told once with the span it would need.
TEST(IqRecording, ADialIsHeardOnlyInTheUsablePartOfTheSpan) {
  struct Case {
    double rate_hz;
    double offset_hz;  // of the dial from the centre
    const char* says;  // null: heard
  };
  // At 240 kHz the usable half-span is 96 kHz. A dial 90 kHz up needs 90000 + 4098 = 94098 Hz and
  // fits, while one 93 kHz up needs 97098 Hz and does not. At 2048 kHz the half-span is 819.2 kHz,
  // so 800 kHz fits and 900 kHz does not.
  for (const Case& c : {
           Case{kRate, -95000, nullptr},
           Case{kRate, 90000, nullptr},
           Case{kRate, 93000,
                "velnard: the software receiver's dial 1420.093000 MHz hears 1420.093000 MHz .. "
                "1420.097098 MHz, outside the recording's usable span, 1419.904000 MHz .. "
                "1420.096000 MHz; it hears silence there\n"},
           Case{kRate, 200000,
                "velnard: the software receiver's dial 1420.200000 MHz hears 1420.200000 MHz .. "
                "1420.204098 MHz, outside the recording's usable span, 1419.904000 MHz .. "
                "1420.096000 MHz; it hears silence there\n"},
           Case{2048000, 800000, nullptr},
           Case{2048000, 900000,
                "velnard: the software receiver's dial 1420.900000 MHz hears 1420.900000 MHz .. "
                "1420.904098 MHz, outside the recording's usable span, 1419.180800 MHz .. "
                "1420.819200 MHz; it hears silence there\n"},
       }) {
    SCOPED_TRACE(std::to_string(c.rate_hz) + " " + std::to_string(c.offset_hz));
    TempFolder folder;
    const double dial = kCentre + c.offset_hz;
    // Calls the shared helper directly, since the wrapper above is tied to a single sample rate.
    testing::write_sigmf(folder.path() / "night", "cu8", c.rate_hz, kCentre,
                         testing::iq_sky(1.0, c.rate_hz, kCentre, {{dial + 2000, 0.05}}));
    Replay replay(open_sigmf((folder.path() / "night").string()));
    replay.tune(dial);
    // The second block shows that the warning is not repeated: the console is compared only after
    // both, and must hold the message once.
    for (int block = 0; block < 2; ++block) {
      const std::vector<std::uint8_t> heard = replay.capture(2048);
      ASSERT_EQ(heard.size(), 2048u);
      if (c.says) {
        // 128 is the midpoint of unsigned 8-bit audio. The transfer still has its full length, so
        // silence is delivered and not a short read.
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 128), 2048);
      } else {
        // 2048 samples resolve about 4 Hz, so the tolerance is wider than for the longer captures.
        EXPECT_NEAR(AudioSpectrum(heard, kCardRate).peak_hz(), 2000, 5);
      }
    }
    // A std::string cannot be compared with a null pointer, so a case that is heard is compared
    // with the empty string.
    EXPECT_EQ(replay.console.warned(), c.says ? c.says : "");
  }
}

// Samples with I and Q swapped hold the spectrum mirrored about the centre: put
// right, a carrier recorded 10 kHz below it is heard where it was sent, 10 kHz above.
TEST(IqRecording, SwappedIAndQArePutRight) {
  TempFolder folder;
  write_sigmf(folder, "swapped", "ci16_le", sky(1.0, {{kCentre - 10000, 0.05}}));
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "as recorded");
    Replay replay(open_sigmf((folder.path() / "swapped").string()));
    replay.receiver->swap_iq(swap);
    // The dial hears from 8 kHz to about 12.1 kHz above the centre. The carrier lies 10 kHz below
    // it, and only mirroring brings it into that band, at 10000 - 8000 = 2000 Hz.
    replay.tune(kCentre + 8000);
    const AudioSpectrum heard(replay.capture(4096), kCardRate);
    if (swap) {
      EXPECT_GT(heard.level_at(2000), 1000);
    } else {
      EXPECT_LT(heard.level_at(2000), 30);
    }
  }
}

// Each description breaks one rule, and the reader must return nothing and give a reason that fits
// on one line. The cases go from malformed JSON through wrong global fields to captures whose
// numbers point outside the data.
TEST(IqRecording, DamagedDescriptionsAreRefusedWithOneLine) {
  TempFolder folder;
  struct Case {
    const char* meta;
    const char* says;
  };
  // 4000 bytes make 2000 cu8 samples at two bytes each, the count named in the velnard:lead
  // message. In the velnard:carry case the capture starts at 1000, so -1001 points one sample
  // before the data begins.
  const std::string data(4000, '\x80');
  for (const Case& c : {
           Case{"{\"global\": ", "is not JSON: parse error at line 1, column 12"},
           Case{R"({"global":{"core:sample_rate":1e6},"captures":[]})",
                "key 'core:datatype' not found"},
           Case{R"({"global":{"core:datatype":"ri8","core:sample_rate":1e6},"captures":[]})",
                "core:datatype ri8 cannot be replayed; cu8, ci8, ci16_le and cf32_le can"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":-5},"captures":[]})",
                "core:sample_rate must be a positive number"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},"captures":[]})",
                "it lists no captures"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":0}]})",
                "the first capture gives no core:frequency"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6,"core:num_channels":2},
                    "captures":[]})",
                "interleaves several channels"},
           // Fields of the wrong kind, or pointing outside the data.
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":-1,"core:frequency":1e9}]})",
                "capture 1: core:sample_start must be a whole number from 0"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":0.5,"core:frequency":1e9}]})",
                "capture 1: core:sample_start must be a whole number from 0"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":0,"core:frequency":1e300}]})",
                "capture 1: core:frequency 1e+300 is no radio frequency (at most 1e+12 Hz)"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":0,"core:frequency":1e9,
                                 "velnard:lead":18446744073709551615}]})",
                "capture 1: velnard:lead 18446744073709551615 lies beyond the capture's 2000 "
                "samples"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":0,"core:frequency":1e9,"velnard:lead":0},
                                {"core:sample_start":1000,"velnard:carry":-1001}]})",
                "capture 2: velnard:carry -1001 lies outside the samples before and in the "
                "capture"},
           Case{R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                    "captures":[{"core:sample_start":0,"core:frequency":1e9,"velnard:carry":1.5}]})",
                "capture 1: velnard:carry must be a whole number"},
       }) {
    folder.write("bad.sigmf-meta", c.meta);
    // Valid data is in place for each case, so a refusal comes from the description and not from
    // an absent file.
    folder.write("bad.sigmf-data", data);
    std::string why;
    EXPECT_FALSE(IqFileReader::open_sigmf((folder.path() / "bad.sigmf-meta").string(), why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  std::filesystem::remove(folder.path() / "bad.sigmf-data");
  // A sound description, so that the next failures can only come from the data file.
  folder.write("bad.sigmf-meta", R"({"global":{"core:datatype":"cu8","core:sample_rate":1e6},
                  "captures":[{"core:sample_start":0,"core:frequency":1e9}]})");
  std::string why;
  EXPECT_FALSE(IqFileReader::open_sigmf((folder.path() / "bad").string(), why));
  EXPECT_NE(why.find("bad.sigmf-data cannot be read: No such file or directory"), std::string::npos)
      << why;
  // A FIFO, as the description or as the data, is refused, not waited on.
  for (const char* name : {"bad.sigmf-data", "bad.sigmf-meta"}) {
    // mkfifo fails if the name exists, so the old file goes first; removing one that is already
    // gone is no error. The data is replaced before the description, because the description must
    // still be readable for the reader to get as far as the data.
    std::filesystem::remove(folder.path() / name);
    ASSERT_EQ(mkfifo((folder.path() / name).c_str(), 0600), 0);
    EXPECT_FALSE(IqFileReader::open_sigmf((folder.path() / "bad").string(), why));
    EXPECT_NE(why.find(std::string(name) + " is not a regular file"), std::string::npos) << why;
  }
}

TEST(IqRecording, ADataFileCutShortReplaysToItsEndAndThenEnds) {
  TempFolder folder;
  const auto iq = sky(1.0, {{kCentre + 1000, 0.01}});
  // Two captures at the same frequency, so the replay also has to carry on across a capture
  // boundary before it reaches the cut.
  json captures = json::array({{{"core:sample_start", 0}, {"core:frequency", kCentre}},
                               {{"core:sample_start", 200000}, {"core:frequency", kCentre}}});
  write_sigmf(folder, "cut", "cu8", iq, captures);
  // Half a sample more: the writer was stopped mid-write.
  std::ofstream(folder.path() / "cut.sigmf-data", std::ios::app) << 'x';
  auto reader = open_sigmf((folder.path() / "cut").string());
  ASSERT_TRUE(reader);
  // Read before the reader is moved into the replay below. The damage is reported but does not
  // stop the file from opening.
  EXPECT_EQ(reader->damage(),
            "the data file is cut short (its last sample is incomplete); it replays to its end");
  // One second at 240 kHz; the odd byte at the end is not counted as a sample.
  EXPECT_EQ(reader->samples(), 240000u);
  Replay replay(std::move(reader));
  replay.tune(kCentre);
  std::size_t heard = 0;
  // The limit of ten blocks keeps a replay that never ends from hanging the test; the check after
  // the loop fails instead.
  for (int block = 0; block < 10 && !replay.receiver->ended(); ++block)
    heard += replay.capture(2048).size();
  EXPECT_TRUE(replay.receiver->ended());
  // Each transfer takes the recording from where its time has come to (0.1 s after
  // the last one ended): a second of it holds some 0.7 s of transfers.
  EXPECT_GT(heard, static_cast<std::size_t>(0.6 * kCardRate));
  EXPECT_LE(heard, static_cast<std::size_t>(kCardRate));
}

TEST(IqRecording, ADataFileCutWhileItIsReplayedEndsThereWithOneLine) {
  TempFolder folder;
  const auto iq = sky(2.0, {{kCentre + 1000, 0.01}});
  json captures = json::array({{{"core:sample_start", 0}, {"core:frequency", kCentre}},
                               {{"core:sample_start", 240000}, {"core:frequency", kCentre}}});
  write_sigmf(folder, "cut", "cu8", iq, captures);
  Replay replay(open_sigmf((folder.path() / "cut").string()));
  replay.tune(kCentre);
  // One transfer is heard from the whole file first, so the cut comes after the reader has
  // measured it.
  std::size_t heard = replay.capture(2048).size();
  // Into the second capture, and half a sample more.
  std::filesystem::resize_file(folder.path() / "cut.sigmf-data", 300000 * 2 + 1);
  for (int block = 0; block < 20 && !replay.receiver->ended(); ++block)
    heard += replay.capture(2048).size();
  EXPECT_TRUE(replay.receiver->ended());
  // Comparing the whole list also shows that nothing else was warned about.
  EXPECT_EQ(replay.console.warnings,
            std::vector<std::string>{"velnard: " + (folder.path() / "cut.sigmf-data").string() +
                                     " was cut short while it was replayed; the replay ends "
                                     "after 300000 samples"});
  // The duration shrinks with the file: 300000 / 240000 = 1.25 s, where two seconds were there at
  // the start. The upper bound on the audio heard below follows from it.
  EXPECT_EQ(replay.receiver->duration_s(), 300000 / kRate);
  EXPECT_GT(heard, static_cast<std::size_t>(0.6 * kCardRate));
  EXPECT_LE(heard, static_cast<std::size_t>(1.25 * kCardRate));
}

// Saves the IQ behind a run of transfers and replays the saved copy with the same dials and block
// sizes. The audio must match byte for byte, which needs the saved captures to bring the receiver
// back to the state it had live.
TEST(IqRecording, ASavedNightReplaysToTheSameAudio) {
  TempFolder folder;
  write_sigmf(folder, "sky", "cu8",
              sky(6.0, {{kCentre + 1000, 0.01}, {kCentre + 3000, 0.005}, {kCentre + 5200, 0.02}}));
  const std::vector<double> dials = {kCentre, kCentre + 1000, kCentre + 2000, kCentre + 3000};
  // Runs one night over the four dials, two blocks to a dial, and returns the audio joined
  // together. The replay is local, so its clock starts afresh at kStart and the receiver is gone
  // when the function returns.
  auto night = [&](const std::string& path, bool save) {
    Replay replay(open_sigmf(path));
    if (save) {
      std::string error;
      auto writer = SigmfWriter::create((folder.path() / "saved").string(), IqFormat::cu8, kRate,
                                        "test", replay.console, error);
      EXPECT_TRUE(writer) << error;
      // Attached before the first dial is tuned, so that the first transfer is saved too.
      replay.receiver->save_to(std::move(writer));
    }
    std::vector<std::uint8_t> audio;
    for (double dial : dials) {
      replay.tune(dial);
      for (int block = 0; block < 2; ++block) {
        const std::vector<std::uint8_t> heard = replay.capture(3000);
        audio.insert(audio.end(), heard.begin(), heard.end());
        if (save) {
          // Whole JSON after every transfer.
          std::ifstream meta(folder.path() / "saved.sigmf-meta");
          // The parser throws on incomplete text, so this shows the description is readable while
          // the writer is still in use.
          EXPECT_NO_THROW(json::parse(meta));
        }
      }
    }
    return audio;
  };
  const std::vector<std::uint8_t> live = night((folder.path() / "sky").string(), true);
  // Eight full blocks. They take about 8 * 0.47 = 3.7 s of a six-second recording, so its end is
  // not reached.
  ASSERT_EQ(live.size(), 8 * 3000u);
  const json saved = json::parse(std::ifstream(folder.path() / "saved.sigmf-meta"));
  EXPECT_EQ(saved["global"]["core:datatype"], "cu8");
  ASSERT_EQ(saved["captures"].size(), 8u);
  // Afresh at the start and at each new dial; the second block of a dial carries on.
  EXPECT_EQ(saved["captures"][0]["velnard:lead"], 0);
  // With two blocks to a dial, capture 1 is the first dial's second block and capture 2 is the
  // second dial's first.
  EXPECT_TRUE(saved["captures"][1].contains("velnard:carry"));
  EXPECT_GT(saved["captures"][2]["velnard:lead"], 0);
  // The first transfer began after the dial's CI-V frame.
  EXPECT_EQ(saved["captures"][0]["core:datetime"].get<std::string>().substr(0, 20),
            "2001-09-09T01:46:40.");
  EXPECT_EQ(night((folder.path() / "saved").string(), false), live);
}

TEST(SigmfWriter, NeverReplacesAFileAndLeavesNoneWhenNothingWasSaved) {
  TempFolder folder;
  // Only the data file exists, which is already enough to make the name taken.
  folder.write("night.sigmf-data", "keep");
  testing::FakeConsole console;
  std::string error;
  {
    // The extension is dropped from the name given, and the taken base name gets the suffix -1.
    auto writer = SigmfWriter::create((folder.path() / "night.sigmf-meta").string(),
                                      IqFormat::ci16_le, kRate, "test", console, error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(writer->base_path(), (folder.path() / "night-1").string());
    writer->begin_capture(kCentre, kStart, {.lead = 0, .carry = std::nullopt});
    const std::uint8_t sample[4] = {1, 0, 2, 0};
    // The count is in samples, not bytes: one ci16_le sample is the four bytes above, I = 1 and Q
    // = 2, low byte first.
    writer->write(sample, 1);
  }
  EXPECT_EQ(folder.read("night.sigmf-data"), "keep");
  // The length is given because the data holds zero bytes, at which a plain literal would be cut
  // off. The writer's scope has closed by now, so the file is complete.
  EXPECT_EQ(folder.read("night-1.sigmf-data"), std::string("\x01\x00\x02\x00", 4));
  EXPECT_NE(console.warned().find("the IQ is saved to " + (folder.path() / "night-1").string()),
            std::string::npos);
  {
    auto writer = SigmfWriter::create((folder.path() / "empty").string(), IqFormat::cu8, kRate,
                                      "test", console, error);
    // The writer is created and destroyed without a capture, and must leave neither file behind.
    ASSERT_TRUE(writer) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "empty.sigmf-meta"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "empty.sigmf-data"));
  EXPECT_FALSE(SigmfWriter::create((folder.path() / "no/such/folder/night").string(), IqFormat::cu8,
                                   kRate, "test", console, error));
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(error.rfind("velnard: VELNARD_SAVE_IQ=", 0), 0u) << error;
}

}  // namespace
}  // namespace velnard
