// The software receiver, whole-program: scans across SigMF recordings, saved
// nights replayed, faults at start, and audio from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "files/power_log.h"
#include "files/record_file.h"
#include "support/run_program.h"
#include "support/sigmf_file.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

// At this rate a cu8 recording takes two bytes a sample, 480000 bytes a second, which is the sum
// behind the file size the cut test below leaves.
constexpr double kRate = 240000.0;
constexpr double kCentre = 1420e6;
// The rate at which blocks are counted. A block of 8392 samples lasts 8392 / 8196.72 = 1.024 s,
// the figure the messages below quote, and a spectrum bin is 8196.72 / 2048, about 4.002 Hz, wide.
constexpr double kCardRate = 1000000.0 / 122;

// 50 channels 1 kHz apart from 1419.980 MHz, one block each, detections recorded.
constexpr const char* kScan =
    "COM=1\nSTART=14199800\nSTEP=10\nCHANNEL=50\nTRIGGER=800\nRECORD\nLOG CARRIERS\nLOG POWER\n";

// Three carriers of audio amplitude 12 steps in noise of 12 (the card's usual), each
// within a quarter bin of a bin's middle in the four channels that hear it.
const std::vector<testing::IqTone> kCarriers = {
    {1419987301.0, 0.0123}, {1420004237.0, 0.0123}, {1420021501.0, 0.0123}};

// The three settings below are written over whatever the caller passes for the same names. A test
// that wants another screen or audio source has to set it on the options it gets back, as the cut
// and start-fault tests do.
ProgramOptions sdr_run(const std::filesystem::path& folder,
                       std::map<std::string, std::string> env) {
  ProgramOptions options;
  options.folder = folder;
  options.env = std::move(env);
  options.env["VELNARD_SCREEN"] = "none";
  options.env["VELNARD_AUDIO"] = "sdr";
  options.env["VELNARD_COM1"] = "sdr";
  options.timeout_s = 60;
  return options;
}

// Keyed by bare file name, so that the maps of two folders compare equal when the same names hold
// the same bytes. The power log is among them; the settings, page and recordings are not, as their
// extensions differ.
std::map<std::string, std::string> text_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".TXT")
      files[entry.path().filename().string()] = slurp(entry.path());
  }
  return files;
}

// Declared ahead because RecordingEnd uses it above its definition, which stands with the
// WavStream tests.
std::vector<std::string> frequency_lines(const std::string& log);

// The bin a carrier at carrier_hz is heard in on dial_hz, 0 where it is not found:
// bins 52..974 are searched at the default BANDWIDTH.
int expected_bin(double carrier_hz, double dial_hz) {
  // Bins count from 1. The carrier at 1419987301 Hz on the dial 1419985000 lies 2301 Hz up: 2301 /
  // 4.0023 + 1 = 575.9, so bin 576. On the dial 1419983000 it gives 1075.6 and counts as unheard,
  // as does a carrier below the dial. The limits stand one bin inside the searched range, so that
  // a result off by the one bin the scan test allows is still a bin that is searched.
  const double bin = (carrier_hz - dial_hz) / (kCardRate / 2048) + 1;
  return bin >= 53 && bin <= 973 ? static_cast<int>(std::lround(bin)) : 0;
}

// One recording is scanned in three folders: first while its IQ is saved, then again without
// saving, then from the saved IQ. The first run is checked against the carriers' computed bins,
// and the other two need only equal the first in output and text files.
TEST(SdrScan, FiftyChannelsAcrossARecordingFindEachCarrierWhereItIsHeardOnEveryRun) {
  TempFolder recording, first, again, saved_replay;
  // Sixty-six seconds outlast the scan, whose 50 blocks of 1.024 s take 51.2 s. The run therefore
  // ends with its last channel and not with the recording, and its error output can be required to
  // be empty.
  testing::write_sigmf(recording.path() / "sky", "cu8", kRate, kCentre,
                       testing::iq_sky(66.0, kRate, kCentre, kCarriers, 12.0 / 128));
  const std::string sky = "file:" + (recording.path() / "sky.sigmf-meta").string();
  const std::string saved = (recording.path() / "night").string();
  for (const TempFolder* folder : {&first, &again, &saved_replay})
    folder->write("VELNARD.CFG", kScan);

  auto run = run_program(sdr_run(first.path(), {{"VELNARD_SDR", sky}, {"VELNARD_SAVE_IQ", saved}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const PowerLogContents log = read_power_log(slurp(first.path() / "POWRDATA.TXT"));
  ASSERT_TRUE(log.problems.empty());
  ASSERT_EQ(log.entries.size(), 50u);
  int heard = 0;
  for (int channel = 0; channel < 50; ++channel) {
    const FrequencyFields& status = log.entries[channel].frequency;
    // START and STEP count in units of 100 Hz: 14199800 is 1419980000 Hz, and a step of 10 is 1000
    // Hz. Channel 5 is thus on 1419985000 Hz.
    const double dial = 1419980000.0 + 1000.0 * channel;
    EXPECT_EQ(status.frequency_hz, static_cast<std::int64_t>(dial));
    int want = 0;
    // The carriers lie over 16 kHz apart and a channel hears less than 4 kHz, so at most one of
    // them gives a bin other than 0 and the maximum picks it out. Carriers set closer together
    // would need another rule here.
    for (const testing::IqTone& carrier : kCarriers)
      want = std::max(want, expected_bin(carrier.hz, dial));
    // A channel without a carrier must report exactly 0, so a false detection in the noise fails
    // the test as surely as a missed carrier does.
    if (want == 0) {
      EXPECT_EQ(status.carrier, 0)
          << "channel " << channel << ": " << log.entries[channel].frequency_line;
    } else {
      EXPECT_NEAR(status.carrier, want, 1) << "channel " << channel;
      ++heard;
    }
  }
  // This counts the channels where a carrier was expected, not what the program reported. It keeps
  // the loop above from passing with nothing to find, should the carriers or the dials be changed.
  // The twelve are channels 4 to 7, 21 to 24 and 38 to 41.
  EXPECT_EQ(heard, 12);  // each carrier in the four channels that hear it
  const auto files = text_files(first.path());
  // Makes sure that detections were recorded at all; without it the comparisons below could hold
  // between runs that wrote no record file.
  EXPECT_TRUE(files.count("SD-Sep09.TXT"));

  // The IQ is not saved this time, so equality with the first run also shows that saving it alters
  // neither the output nor the text files.
  auto repeat = run_program(sdr_run(again.path(), {{"VELNARD_SDR", sky}}));
  ASSERT_EQ(repeat.status, 0) << repeat.err;
  EXPECT_EQ(repeat.out, run.out);
  EXPECT_EQ(text_files(again.path()), files);

  // The night saved as SigMF replays to the same records, to the second.
  auto replayed =
      run_program(sdr_run(saved_replay.path(), {{"VELNARD_SDR", "file:" + saved + ".sigmf-meta"}}));
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.out, run.out);
  EXPECT_EQ(text_files(saved_replay.path()), files);
}

TEST(SdrScan, ARecordingCutShortSaysSoAndReplaysToItsEnd) {
  TempFolder folder;
  // Five seconds are 1200000 samples, while the second capture is said to start at sample 2000000.
  // The data therefore ends inside the first capture, which is what the message has to say.
  testing::write_sigmf(
      folder.path() / "sky", "cu8", kRate, kCentre,
      testing::iq_sky(5.0, kRate, kCentre, kCarriers, 12.0 / 128),
      nlohmann::json::array({{{"core:sample_start", 0}, {"core:frequency", kCentre}},
                             {{"core:sample_start", 2000000}}}));
  folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
  auto run = run_program(sdr_run(folder.path(), {{"VELNARD_SDR", "file:sky"}}));
  // Data cut short is told but is no failure: the status stays 0, and what there is gets replayed.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "velnard: VELNARD_SDR=file:sky: the data file is cut short (it ends after 1200000 "
            "samples, inside capture 1 of 2); it replays to its end\n"
            "velnard: VELNARD_SDR=file:sky: the recording's last 0.899 s make no whole block of "
            "1.024 s and are left unheard; the replay ends after its last whole block\n");
  // The closing line is 12 characters long with its newline, so this asks that nothing is printed
  // after it.
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  const PowerLogContents log = read_power_log(folder.read("POWRDATA.TXT"));
  EXPECT_EQ(log.entries.size(), 4u);  // five seconds hold four whole blocks
}

// Another program cuts the data file (a copy being replaced, a disk gone full)
// while it is replayed in real time: the replay ends there, its files whole.
TEST(SdrScan, ARecordingCutWhileItIsReplayedEndsThereWithOneLine) {
  TempFolder folder;
  testing::write_sigmf(folder.path() / "sky", "cu8", kRate, kCentre,
                       testing::iq_sky(20.0, kRate, kCentre, kCarriers, 12.0 / 128));
  // The first carrier at bin 576.
  folder.write("VELNARD.CFG",
               "COM=1\nSTART=14199850\nREPEAT\nTRIGGER=800\nRECORD\nLOG CARRIERS\nLOG POWER\n");
  ProgramOptions options = sdr_run(folder.path(), {{"VELNARD_SDR", "file:sky"}});
  // The cut has to land while the replay is under way, so the replay must keep pace with the clock
  // by which the watcher below measures its half second.
  options.env["VELNARD_CLOCK"] = "real";
  options.env["VELNARD_SCREEN"] = "png:page.png";
  const auto data = folder.path() / "sky.sigmf-data";
  // Half a second into the scan, three seconds and half a sample are left of it.
  std::optional<double> scanning_since;
  bool cut = false;
  // Timed from the prompt and not from the launch, so that a slow start does not bring the cut
  // before the scan. It returns false throughout, which leaves the run to end by itself at the
  // cut.
  options.watch = [&](pid_t, double elapsed_s) {
    if (!scanning_since && testing::has_printed(folder.path(), "Press <ESC>"))
      scanning_since = elapsed_s;
    if (scanning_since && !cut && elapsed_s > *scanning_since + 0.5) {
      // 3 * 240000 * 2 + 1 = 1440001 bytes: 720000 whole samples and one odd byte. The message
      // must name 720000, so the odd byte may not count as a sample. Cutting half a second in
      // leaves the new end ahead of what has been replayed.
      std::filesystem::resize_file(data, static_cast<std::uintmax_t>(3 * kRate) * 2 + 1);
      cut = true;
    }
    return false;
  };
  auto run = run_program(options);
  // Had the prompt not been seen, the file would have stayed whole and the checks below would be
  // about an ordinary replay.
  ASSERT_TRUE(cut);
  EXPECT_EQ(run.status, 0) << run.err;
  // Found as a block ends, so that none is begun the cut file cannot fill; how much is left
  // of it then depends on when the cut came.
  const std::string cut_line =
      "velnard: sky.sigmf-data was cut short while it was replayed; the replay ends after "
      "720000 samples\n";
  EXPECT_EQ(run.err.substr(0, cut_line.size()), cut_line);
  // The minimum keeps substr within the text when the output is shorter than the expected line, so
  // the failure shows as a mismatch and not as an exception.
  const std::string rest = run.err.substr(std::min(run.err.size(), cut_line.size()));
  EXPECT_EQ(rest.rfind("velnard: VELNARD_SDR=file:sky: the recording's last ", 0), 0u) << rest;
  EXPECT_NE(rest.find(" s make no whole block of 1.024 s and are left unheard; the replay ends "
                      "after its last whole block\n"),
            std::string::npos)
      << rest;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  const PowerLogContents log = read_power_log(folder.read("POWRDATA.TXT"));
  EXPECT_TRUE(log.problems.empty());
  EXPECT_GE(log.entries.size(), 2u);  // three seconds of blocks of one second
  EXPECT_LE(log.entries.size(), 3u);
  // The records of today's date, a detection a block.
  std::size_t detections = 0;
  // On the real clock the record file is named for the day of the run, so the files are gone
  // through instead of being opened by a fixed name.
  for (const auto& [name, text] : text_files(folder.path())) {
    if (name == "POWRDATA.TXT") continue;
    const RecordFileContents records = read_record_file(text);
    EXPECT_TRUE(records.problems.empty()) << name;
    detections += records.detections.size();
  }
  EXPECT_EQ(detections, log.entries.size());
  EXPECT_GT(std::filesystem::file_size(folder.path() / "page.png"), 0u);
}

TEST(SdrStart, WhatCannotBeUsedIsOneLineBeforeAnythingIsTouched) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\n");
  // The settings in env are laid over the usual ones, and says is how the error output must begin.
  // The cases share one folder, which works because a refused run is required to leave no saved
  // audio or page in it.
  struct Case {
    std::map<std::string, std::string> env;
    const char* says;
  };
  for (const Case& c : {
           Case{{{"VELNARD_SDR", "driver=nosuch"}},
                "velnard: VELNARD_SDR=driver=nosuch: no such device; SoapySDR found "},
           Case{{{"VELNARD_SDR", "file:missing.sigmf-meta"}},
                "velnard: VELNARD_SDR=file:missing.sigmf-meta: missing.sigmf-meta cannot be "
                "read: No such file or directory"},
           Case{{{"VELNARD_AUDIO", "alsa"}},
                "velnard: VELNARD_COM1=sdr is the software receiver, whose audio is the card's: "
                "set VELNARD_AUDIO=sdr"},
           Case{{{"VELNARD_SDR", "cu8:1420e6:night.cu8"}},
                "velnard: VELNARD_SDR=cu8:1420e6:night.cu8 is not usable; a raw capture is "
                "cu8:CENTRE_HZ:RATE_HZ:PATH"},
           Case{{{"VELNARD_SDR", "file:x"}, {"VELNARD_SDR_GAIN", "20"}},
                "velnard: VELNARD_SDR_GAIN sets up an SDR device; VELNARD_SDR names a recording"},
       }) {
    ProgramOptions options = sdr_run(folder.path(), c.env);
    // The saved audio and the page are asked for so that their absence afterwards means something:
    // a run that got past its checks would have reason to create them.
    options.env["VELNARD_SAVE_AUDIO"] = "night.wav";
    options.env["VELNARD_SCREEN"] = "png:page.png";
    // Applied a second time because sdr_run writes its own VELNARD_AUDIO over the caller's;
    // without this the alsa case would run with sdr.
    for (const auto& [name, value] : c.env)
      options.env[name] = value;
    auto run = run_program(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
    // The first newline is also the last character, so there is exactly one line. On empty text
    // both sides come to npos and are equal, so it is the check before this one that rules out
    // silence.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "night.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "page.png"));
  }
}

// Recordings whose fields the receiver cannot honour, as a hostile or broken
// file gives them, or that are no file at all: each is refused at once with one
// line naming the file and the field, before anything is touched (a hang here
// would spin a core until the time-out).
// Recordings of any length, a second of noise or so with a louder tail, replayed
// in one-second blocks: each is heard in whole blocks to its end, never in a
// block made of the one before or of zeros, and what is left is told; one
// shorter than a block is refused.
TEST(RecordingEnd, EveryRecordingIsHeardInWholeBlocksToItsEnd) {
  constexpr double kBlockS = 8392 / kCardRate;  // SAMPLES and the 200 that lead them
  for (const char* form : {"wav", "cu8", "sigmf"}) {
    // At 1.024 s a block, 0.5 and 0.9 hold none, the lengths from 1.1 to 1.5 hold one, and 2.5
    // holds two. None is a whole number of blocks, so each accepted recording must report a
    // remainder.
    for (double seconds : {0.5, 0.9, 1.1, 1.15, 1.18, 1.2, 1.22, 1.25, 1.5, 2.5}) {
      SCOPED_TRACE(std::string(form) + " of " + std::to_string(seconds) + " s");
      TempFolder folder;
      folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
      std::map<std::string, std::string> env;
      if (std::string(form) == "wav") {
        const std::string sox = "sox -r 8197 -n -r 8197 -c 1 -b 8 -e unsigned-integer ";
        ASSERT_EQ(
            std::system((sox + folder.path().string() + "/body.wav synth " +
                         std::to_string(seconds - 0.2) + " whitenoise vol 0.1 && " + sox +
                         folder.path().string() + "/tail.wav synth 0.2 whitenoise vol 0.3 && " +
                         "cd " + folder.path().string() + " && sox body.wav tail.wav night.wav")
                            .c_str()),
            0);
        env = {{"VELNARD_AUDIO", "wav:night.wav"}, {"VELNARD_SCREEN", "none"}};
      } else {
        // The body is made 0.2 s short and the tail brings it up to the full length, as in the sox
        // command above, so the expected number of blocks is worked out the same way for all three
        // forms.
        std::vector<std::complex<double>> iq = testing::iq_sky(seconds - 0.2, kRate, kCentre, {});
        const auto tail = testing::iq_sky(0.2, kRate, kCentre, {}, 0.05);
        iq.insert(iq.end(), tail.begin(), tail.end());
        if (std::string(form) == "cu8") {
          folder.write("night.cu8", testing::iq_bytes("cu8", iq));
          env = sdr_run(folder.path(), {{"VELNARD_SDR", "cu8:1420000000:240000:night.cu8"}}).env;
        } else {
          testing::write_sigmf(folder.path() / "night", "cu8", kRate, kCentre, iq);
          env = sdr_run(folder.path(), {{"VELNARD_SDR", "file:night"}}).env;
        }
      }
      ProgramOptions options;
      options.folder = folder.path();
      options.env = env;
      // The settings file here names no COM port, so the receiver is used for its audio alone. The
      // wav form has no such entry, and there the erase does nothing.
      options.env.erase("VELNARD_COM1");
      auto run = run_program(options);
      // The cast drops the fraction: 1.22 / 1.0238 = 1.19 gives 1, 2.5 / 1.0238 = 2.44 gives 2,
      // and 0.9 gives 0, the case that must be refused.
      const auto whole = static_cast<std::size_t>(seconds / kBlockS);
      if (whole == 0) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(", less than one block of 1.024 s; nothing is heard\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "POWRDATA.TXT"));
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
      EXPECT_NE(run.err.find(" make no whole block of 1.024 s and are left unheard; the replay "
                             "ends after its last whole block\n"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      const std::vector<std::string> lines = frequency_lines(folder.read("POWRDATA.TXT"));
      EXPECT_EQ(lines.size(), whole);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // The 7 steps over the text "Offset:", and stod passes over any spaces before the number.
        // The value expected, 128, is the middle of the unsigned 8-bit range.
        const double offset = std::stod(lines[i].substr(lines[i].find("Offset:") + 7));
        EXPECT_NEAR(offset, 128, 2) << lines[i];  // a block with zeros in it sits far lower
        if (i > 0) {
          // Two stretches of noise do not measure alike, so equal neighbours would mean that a
          // block was heard twice. Of the lengths above, 2.5 s is the one that gives a pair to
          // compare.
          EXPECT_NE(lines[i], lines[i - 1]);
        }
      }
    }
  }
}

// Each case writes files under its own name in one shared folder, so the names in the table must
// stay distinct.
TEST(SdrStart, HostileRecordingsAreRefusedAtOnceWithOneLine) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nREPEAT\n");
  // Good data, copied beside the meta files and named directly by the raw cases, so that the fault
  // lies in the field or file the case is about.
  folder.write("night.cu8", testing::iq_bytes("cu8", testing::iq_sky(1.0, kRate, kCentre, {})));
  const std::string capture = R"("core:sample_start":0,"core:frequency":1420000000)";
  struct Case {
    const char* name;
    std::string global;    // the meta's global beside core:datatype cu8
    std::string captures;  // its captures
    std::string sdr;       // VELNARD_SDR; empty: file:NAME
    const char* says;
  };
  // Told for rates outside the range. The cases 3906 and 1000000001 stand just beyond its ends;
  // 4000 lies within it and is refused for another reason, being too slow to give the card's rate.
  const std::string rate_range =
      " is not a rate the software receiver takes: 3906.25 to "
      "1000000000 samples per second";
  const std::vector<Case> cases = {
      {"huge", R"("core:sample_rate":1e20)", "", "", "core:sample_rate 1e+20"},
      {"hugest", R"("core:sample_rate":1e308)", "", "", "core:sample_rate 1e+308"},
      {"tiny", R"("core:sample_rate":1e-300)", "", "", "core:sample_rate 1e-300"},
      {"one", R"("core:sample_rate":1)", "", "", "core:sample_rate 1"},
      {"below", R"("core:sample_rate":3906)", "", "", "core:sample_rate 3906"},
      {"above", R"("core:sample_rate":1000000001)", "", "", "core:sample_rate 1000000001"},
      {"zero", R"("core:sample_rate":0)", "", "", "core:sample_rate must be a positive number"},
      {"slower-than-the-card", R"("core:sample_rate":4000)", "", "",
       "its IQ at 4000 samples per second cannot give the card's 8196.72 Hz (SAMPLERATE=8192)"},
      {"words", R"("core:sample_rate":"fast")", "", "", "core:sample_rate"},
      {"raw-huge", "", "", "cu8:1420000000:1e300:night.cu8", "RATE_HZ 1e+300"},
      {"raw-one", "", "", "cu8:1420000000:1:night.cu8", "RATE_HZ 1"},
      {"lead", R"("core:sample_rate":240000)", capture + R"(,"velnard:lead":18446744073709551615)",
       "", "capture 1: velnard:lead 18446744073709551615 lies beyond the capture's"},
      {"lead-negative", R"("core:sample_rate":240000)", capture + R"(,"velnard:lead":-1)", "",
       "capture 1: velnard:lead must be a whole number from 0"},
      {"carry", R"("core:sample_rate":240000)", capture + R"(,"velnard:carry":9223372036854775807)",
       "", "capture 1: velnard:carry 9223372036854775807 lies outside"},
      {"start", R"("core:sample_rate":240000)",
       R"("core:sample_start":-1,"core:frequency":1420000000)", "",
       "capture 1: core:sample_start must be a whole number from 0"},
      {"frequency", R"("core:sample_rate":240000)",
       R"("core:sample_start":0,"core:frequency":1e300)", "",
       "capture 1: core:frequency 1e+300 is no radio frequency"},
      {"fifo-meta", "", "", "", "fifo-meta.sigmf-meta is not a regular file"},
      {"fifo-data", R"("core:sample_rate":240000)", "", "",
       "fifo-data.sigmf-data is not a regular file"},
      {"folder-data", R"("core:sample_rate":240000,"core:dataset":".")", "", "",
       " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path base = folder.path() / c.name;
    // Opening a FIFO to read waits for a writer, and none ever comes here. A run that opened it
    // before looking at its type would hang until the time-out.
    if (std::string(c.name) == "fifo-meta") {
      ASSERT_EQ(mkfifo((base.string() + ".sigmf-meta").c_str(), 0600), 0);
    } else if (c.sdr.empty()) {
      folder.write(std::string(c.name) + ".sigmf-meta",
                   R"({"global":{"core:datatype":"cu8",)" + c.global + R"(},"captures":[{)" +
                       (c.captures.empty() ? capture : c.captures) + "}]}");
      if (std::string(c.name) == "fifo-data") {
        ASSERT_EQ(mkfifo((base.string() + ".sigmf-data").c_str(), 0600), 0);
      } else {
        std::filesystem::copy_file(folder.path() / "night.cu8", base.string() + ".sigmf-data");
      }
    }
    const std::string sdr = c.sdr.empty() ? std::string("file:") + c.name : c.sdr;
    ProgramOptions options = sdr_run(folder.path(), {{"VELNARD_SDR", sdr}});
    options.timeout_s = 20;
    auto run = run_program(options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("velnard: VELNARD_SDR=", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Picks out the cases refused for the range by how their expected text begins: a rate starting
    // with 1 or 3, or RATE_HZ. The zero, words and slower-than-the-card cases do not match and
    // have messages of their own.
    if (std::string(c.says).rfind("core:sample_rate 1", 0) == 0 ||
        std::string(c.says).rfind("core:sample_rate 3", 0) == 0 ||
        std::string(c.says).rfind("RATE_HZ", 0) == 0) {
      EXPECT_NE(run.err.find(rate_range), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_LT(run.wall_s, 10.0);  // at once: well under the second it takes on a loaded machine
  }
}

TEST(SdrStart, FmFromRadio8IsRefusedWithOneLineAndResentUntilEscape) {
  TempFolder folder;
  testing::write_sigmf(folder.path() / "sky", "cu8", kRate, kCentre,
                       testing::iq_sky(2.0, kRate, kCentre, {}, 0.05));
  folder.write("VELNARD.CFG", "COM=1\nRADIO=8\n");
  ProgramOptions options = sdr_run(folder.path(), {{"VELNARD_SDR", "file:sky"}});
  // The signal's half second counts from the moment the refusal has been told, not from the
  // launch. The exact match below then shows that the refusal was told once by the time the run
  // ended.
  options.signals_from = [&] { return testing::has_told(folder.path(), "refuses mode"); };
  options.signals = {{0.5, SIGTERM}};
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "velnard: the software receiver refuses mode 05 (FM): it hears upper sideband (01) "
            "only\n");
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
}

// An eight-second 1000 Hz tone at the card's rate, as sox writes it to a pipe.
std::string piped_tone(const TempFolder& folder) {
  const auto path = folder.path() / "tone.wav";
  // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a function
  // that returns one. The file stays in the folder as tone.wav, where the first WavStream test
  // also plays it by name.
  EXPECT_EQ(std::system(("sox -n -r 8197 -c 1 -b 8 -e unsigned-integer -t wav - synth 8 sine "
                         "1000 vol 0.1 > " +
                         path.string() + " 2>/dev/null")
                            .c_str()),
            0);
  return slurp(path);
}

// The frequency lines of a power log, times left out.
std::vector<std::string> frequency_lines(const std::string& log) {
  std::vector<std::string> lines;
  for (const PowerEntry& entry : read_power_log(log).entries)
    lines.push_back(entry.frequency_line);
  return lines;
}

TEST(WavStream, AudioFromStandardInputOrAFifoIsHeardAsFromTheFile) {
  TempFolder folder;
  const std::string tone = piped_tone(folder);
  folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
  ProgramOptions from_file;
  from_file.folder = folder.path();
  from_file.env = {{"VELNARD_AUDIO", "wav:tone.wav"}, {"VELNARD_SCREEN", "none"}};
  auto file_run = run_program(from_file);
  ASSERT_EQ(file_run.status, 0) << file_run.err;
  const std::vector<std::string> file_lines = frequency_lines(folder.read("POWRDATA.TXT"));
  ASSERT_EQ(file_lines.size(), 7u);  // seven whole blocks; the rest is left unheard
  // 1000 Hz / 4.0023 + 1 = 250.9, so the tone is heard in bin 251.
  EXPECT_NE(file_lines[0].find("Carrier: 251"), std::string::npos) << file_lines[0];

  // Removed before the next run, here and again below, so that the lines read afterwards can only
  // be that run's own.
  std::filesystem::remove(folder.path() / "POWRDATA.TXT");
  ProgramOptions from_stdin = from_file;
  from_stdin.env["VELNARD_AUDIO"] = "wav:-";
  from_stdin.stdin_text = tone;
  auto stdin_run = run_program(from_stdin);
  ASSERT_EQ(stdin_run.status, 0) << stdin_run.err;
  // Eight seconds are 65576 samples and seven blocks take 58744; the 6832 left over are 0.833 s at
  // 8197 a second.
  EXPECT_EQ(stdin_run.err,
            "velnard: VELNARD_AUDIO=wav:-: the recording's last 0.833 s make no whole block of "
            "1.024 s and are left unheard; the replay ends after its last whole block\n");
  EXPECT_EQ(frequency_lines(folder.read("POWRDATA.TXT")), file_lines);

  std::filesystem::remove(folder.path() / "POWRDATA.TXT");
  ASSERT_EQ(mkfifo((folder.path() / "audio.fifo").c_str(), 0600), 0);
  // Opening the FIFO to write waits until the program opens it to read, and run_program does not
  // return before the program ends, so the writing needs a thread of its own. Closing the FIFO is
  // what tells the program that the audio is over.
  std::thread writer([&] {
    const int fd = open((folder.path() / "audio.fifo").c_str(), O_WRONLY);
    for (std::size_t done = 0; fd >= 0 && done < tone.size();) {
      const ssize_t n =
          write(fd, tone.data() + done, std::min<std::size_t>(4096, tone.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  });
  ProgramOptions from_fifo = from_file;
  from_fifo.env["VELNARD_AUDIO"] = "wav:audio.fifo";
  auto fifo_run = run_program(from_fifo);
  // Joined before the ASSERT below, which may leave the function: a std::thread destroyed while
  // still joinable ends the whole test program.
  writer.join();
  ASSERT_EQ(fifo_run.status, 0) << fifo_run.err;
  EXPECT_EQ(frequency_lines(folder.read("POWRDATA.TXT")), file_lines);
}

TEST(WavStream, WithTheAudioOnStandardInputEscapeComesFromTheTerminal) {
  TempFolder folder;
  const std::string tone = piped_tone(folder);
  folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
  int audio[2];
  ASSERT_EQ(pipe(audio), 0);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // forkpty has made the terminal the child's standard input, output and controlling terminal.
    // Putting the pipe over the input leaves the other two, so keys can still reach the program by
    // way of its terminal.
    dup2(audio[0], 0);
    close(audio[0]);
    // If the child kept this end, its own copy would hold the pipe open and it could never see the
    // stream end.
    close(audio[1]);
    if (chdir(folder.path().c_str()) != 0) _exit(126);
    const char* envp[] = {"TZ=UTC", "VELNARD_AUDIO=wav:-", "VELNARD_SCREEN=none", nullptr};
    execle(VELNARD_BINARY, VELNARD_BINARY, nullptr, envp);
    // Reached only if the program could not be started. _exit leaves the test program's buffers
    // and exit handlers, copied by the fork, alone.
    _exit(127);
  }
  close(audio[0]);
  // The header and one second, then the rest held back: the run waits on the stream.
  ASSERT_EQ(write(audio[1], tone.data(), 44 + 8197), static_cast<ssize_t>(44 + 8197));
  std::string output;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // What the terminal shows, until `seen` or the end of the run (or of patience).
  auto read_terminal = [&](const char* seen) {
    char buffer[4096];
    while (std::chrono::steady_clock::now() < give_up &&
           (seen == nullptr || output.find(seen) == std::string::npos)) {
      pollfd ready{terminal, POLLIN, 0};
      // Waiting at most 100 ms at a time lets the loop look at the deadline even when the terminal
      // stays silent. Both calls share that deadline and add to the same output.
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      // On Linux, reading the terminal's master side fails once the program's side is closed,
      // which is how the call with no text to look for learns that the run has ended.
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
  };
  read_terminal("Press <ESC> to exit program");
  ASSERT_EQ(write(terminal, "\x1b", 1), 1);
  // The block in progress needs its samples to end: they come, and then Escape counts.
  ASSERT_GT(write(audio[1], tone.data() + 44 + 8197, 3 * 8197), 0);
  read_terminal(nullptr);
  int status = 0;
  // A run still going by now is killed and then waited for, so that it neither hangs the test nor
  // outlives it. WIFEXITED is then false and the test fails.
  if (waitpid(pid, &status, WNOHANG) != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(audio[1]);
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("End VELNARD"), std::string::npos) << output;
}

}  // namespace
}  // namespace velnard::testing
