// Saving a night's audio and replaying it, whole-program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "files/record_file.h"
#include "sky/doppler.h"
#include "support/csv_reader.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace velnard::testing {
namespace {

constexpr sf_count_t kBlock = 8392;  // SAMPLES + 200 at the defaults

// A station pointed at the sky with its receiver on COM1, scanning three
// channels of two blocks, with everything that reads the clock or the samples
// switched on.
constexpr const char* kStation =
    "LONGITUDE=-1234567\nLATITUDE=456789\nALTITUDE=600000\nAZIMUTH=1800000\nCOM=1\n"
    "CHANNEL=3\nAVERAGE=2\nDECAY=90\nRECORD\nLOG POWER\nLOG CARRIERS\nDOPPLER\nSTORE\n";

// The simulated station with `env` on top; without a VELNARD_CLOCK there, a replay
// runs on the clock of its night.
ProgramOptions station(const std::filesystem::path& folder,
                       const std::map<std::string, std::string>& env) {
  ProgramOptions options = testing::simulated_station(folder);
  options.env.erase("VELNARD_CLOCK");
  for (const auto& [name, value] : env)
    options.env[name] = value;
  return options;
}

// The text files a run wrote (records and the power log), by name.
std::map<std::string, std::string> text_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".TXT") {
      files[entry.path().filename().string()] = slurp(entry.path());
    }
  }
  return files;
}

TEST(Replay, ALiveRunReplayedWritesTheSameRecords) {
  TempFolder live, replay;
  live.write("VELNARD.CFG", kStation);
  replay.write("VELNARD.CFG", kStation);
  const std::string wav_path = (live.path() / "night.wav").string();
  auto night = run_program(station(live.path(), {{"VELNARD_AUDIO", "sim"},
                                                 {"VELNARD_SKY", "noise=12,1420002000/0.5/20"},
                                                 {"VELNARD_CLOCK", "2001-09-09T01:46:40Z"},
                                                 {"VELNARD_SAVE_AUDIO", wav_path}}));
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_EQ(night.err, "");

  // Six blocks of 8392 bytes at the card's 8196.7 Hz.
  auto wav = read_wav(wav_path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->info.samplerate, 8197);
  EXPECT_EQ(wav->info.channels, 1);
  EXPECT_EQ(wav->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  EXPECT_EQ(wav->info.frames, 6 * kBlock);
  // The first sample follows the start-up's nine seconds of waits and the receiver's mode
  // command (TZ is UTC here).
  ASSERT_TRUE(wav->bext);
  EXPECT_EQ(field(wav->bext->originator, 32), "VELNARD");
  EXPECT_EQ(field(wav->bext->origination_date, 10), "2001-09-09");
  EXPECT_EQ(field(wav->bext->origination_time, 8), "01:46:49");
  const double since_midnight_s = wav->bext->time_reference_low / 8197.0;
  EXPECT_GE(since_midnight_s, 6409.0);  // 01:46:49
  EXPECT_LT(since_midnight_s, 6410.0);

  auto replayed = run_program(station(replay.path(), {{"VELNARD_AUDIO", "wav:" + wav_path}}));
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.err, "");  // no progress line without a terminal
  EXPECT_EQ(replayed.out, night.out);
  const auto files = text_files(live.path());
  ASSERT_TRUE(files.count("POWRDATA.TXT"));
  EXPECT_EQ(std::count(files.at("POWRDATA.TXT").begin(), files.at("POWRDATA.TXT").end(), '\n'), 6);
  EXPECT_EQ(files.at("POWRDATA.TXT").rfind("Sun Sep 09 01:46:5", 0), 0u)
      << files.at("POWRDATA.TXT");
  EXPECT_TRUE(files.count("SD-Sep09.TXT"));  // the carrier was recorded
  // Sky lines, frequency lines, spectra and carrier maps, all alike.
  EXPECT_EQ(text_files(replay.path()), files);
}

// Runs a repeating scan on the simulated sky that saves its audio to `wav`, and
// sends it `signal` once the file holds a few blocks. The exit status, or 128 + signal.
int interrupt_saving_run(const TempFolder& folder, const std::string& wav, int signal) {
  folder.write("VELNARD.CFG", "REPEAT\n");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
      dup2(null, fd);
    if (chdir(folder.path().c_str()) != 0) _exit(126);
    const std::string save = "VELNARD_SAVE_AUDIO=" + wav;
    const char* envp[] = {"TZ=UTC",     "VELNARD_AUDIO=sim",         "VELNARD_SCREEN=none",
                          save.c_str(), "VELNARD_CLOCK=@1000000000", nullptr};
    execle(VELNARD_BINARY, VELNARD_BINARY, nullptr, envp);
    _exit(127);
  }
  const auto path = folder.path() / wav;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto saved_bytes = [&] {
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
  };
  while (saved_bytes() < 5 * kBlock + 1000 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Replay, ARecordingSurvivesACrashAndAnEscapeAndItsReplayEndsByItself) {
  TempFolder folder;
  EXPECT_EQ(interrupt_saving_run(folder, "killed.wav", SIGKILL), 128 + SIGKILL);
  auto wav = read_wav((folder.path() / "killed.wav").string());
  ASSERT_TRUE(wav);
  EXPECT_GE(wav->info.frames, 4 * kBlock);
  EXPECT_EQ(wav->info.frames % kBlock, 0);  // every whole block so far
  EXPECT_EQ(static_cast<sf_count_t>(wav->bytes.size()), wav->info.frames);

  EXPECT_EQ(interrupt_saving_run(folder, "stopped.wav", SIGTERM), 0);  // Escape
  wav = read_wav((folder.path() / "stopped.wav").string());
  ASSERT_TRUE(wav);
  EXPECT_GE(wav->info.frames, 5 * kBlock);

  // The end of the recording presses Escape.
  auto replayed = run_program(station(folder.path(), {{"VELNARD_AUDIO", "wav:stopped.wav"}}));
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.out.substr(replayed.out.size() - 12), "End VELNARD\n");
}

TEST(Replay, ARecordingWithoutADateIsTheNightItsFileWasLastWritten) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "LOG POWER\n");
  // Ten seconds, written at 1000000100.
  ASSERT_EQ(std::system(("sox -n -r 8197 -c 1 -b 8 -e unsigned-integer " +
                         (folder.path() / "tone.wav").string() + " synth 10 sine 1000")
                            .c_str()),
            0);
  const timespec written[2] = {{1000000100, 0}, {1000000100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder.path() / "tone.wav").c_str(), written, 0), 0);

  struct Case {
    const char* clock;  // null: unset
    const char* first_line;
  };
  for (Case c : {Case{nullptr, "Sun Sep 09 01:48:11 2001"},  // one block after 01:48:10
                 Case{"@1100000000", "Tue Nov 09 11:33:30 2004"}}) {
    std::filesystem::remove(folder.path() / "POWRDATA.TXT");
    ProgramOptions options = station(folder.path(), {{"VELNARD_AUDIO", "wav:tone.wav"}});
    if (c.clock) options.env["VELNARD_CLOCK"] = c.clock;
    auto run = run_program(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder.read("POWRDATA.TXT").rfind(c.first_line, 0), 0u)
        << folder.read("POWRDATA.TXT");
  }
}

TEST(Replay, AnAudioFileThatCannotBeCreatedStopsTheRunBeforeItStarts) {
  TempFolder folder;
  auto run = run_program(station(folder.path(), {{"VELNARD_AUDIO", "sim"},
                                                 {"VELNARD_CLOCK", "@1000000000"},
                                                 {"VELNARD_SAVE_AUDIO", "no/such/folder.wav"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("velnard: VELNARD_SAVE_AUDIO=no/such/folder.wav: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

// An hour of receiver audio as arecord records it, replayed with the simulated
// receiver tuned at every visit: read in time, the recording passes over what
// falls while the receiver is tuned, so the clock keeps with the audio, and a
// source's carrier falling at the beam's rate is still fitted at that rate.
TEST(Replay, AContinuousHourWithARadioKeepsItsClockAndItsSkyCandidate) {
  TempFolder folder;
  // 88 W, 40 N, the beam 45 degrees up due south; visits of four short blocks.
  folder.write("VELNARD.CFG",
               "LONGITUDE=-880000\nLATITUDE=400000\nALTITUDE=450000\nAZIMUTH=1800000\n"
               "COM=1\nSAMPLES=2048\nAVERAGE=4\nTRIGGER=600\nREPEAT\nRECORD\nLOG CARRIERS\n");
  const double beam_rate = 1420000000.0 * doppler_rate_factor(-21120, 9600, 10800, 43200);
  constexpr double kRateHz = 8197, kHourS = 3600, kFirstS = 1798059600;  // 2026-12-23T21:00Z
  // Noise of 12 steps; the source's carrier at 1500 Hz for a transit of 480 s from the 15th
  // minute, falling at the beam's rate; and a louder marker whose frequency tells the
  // recording's own time: 240 Hz and 4 Hz more each second, every 200 s afresh.
  const auto marker_hz = [](double t) { return 240 + 4 * std::fmod(t, 200.0); };
  {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRateHz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* file = sf_open((folder.path() / "hour.wav").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 12.0);
    double sky_phase = 0, marker_phase = 0;
    std::vector<std::uint8_t> chunk;
    const auto total = static_cast<std::size_t>(kHourS * kRateHz);
    for (std::size_t i = 0; i < total; ++i) {
      const double t = static_cast<double>(i) / kRateHz;
      double x = 128 + noise(random) + 10 * std::sin(marker_phase);
      marker_phase += 2 * std::numbers::pi * marker_hz(t) / kRateHz;
      if (t >= 900 && t < 1380) {
        x += 4 * std::sin(sky_phase);
        sky_phase += 2 * std::numbers::pi * (1500 - beam_rate * (t - 900)) / kRateHz;
      }
      chunk.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(x), 0L, 255L)));
      if (chunk.size() == 65536 || i + 1 == total) {
        sf_write_raw(file, chunk.data(), static_cast<sf_count_t>(chunk.size()));
        chunk.clear();
      }
    }
    sf_close(file);
  }
  // Written at the end of the hour: its first sample was taken at kFirstS.
  const timespec written[2] = {{static_cast<time_t>(kFirstS + kHourS), 0},
                               {static_cast<time_t>(kFirstS + kHourS), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder.path() / "hour.wav").c_str(), written, 0), 0);

  ProgramOptions options = station(folder.path(), {{"VELNARD_AUDIO", "wav:hour.wav"}});
  options.timeout_s = 600;
  auto run = run_program(options);
  ASSERT_EQ(run.status, 0) << run.err;

  // The strongest carrier of a record is the marker (but while the source's steady
  // carrier outshines it, or a visit spans the marker's jump back): the recording's own
  // time of the visit, within the marker's 200 s, against the clock's.
  const RecordFileContents records = read_record_file(folder.read("SD-Dec23.TXT"));
  ASSERT_GT(records.detections.size(), 2500u);  // a visit takes 1.1 s and a tuning
  double least = 1e9, most = -1e9;
  int timed = 0;
  for (const Detection& d : records.detections) {
    ASSERT_TRUE(d.time.julian_date);
    const double clock_s = (*d.time.julian_date - 2440587.5) * 86400 - kFirstS;
    const double into_s = ((d.frequency.carrier - 1) * (1000000.0 / 122) / 2048 - 240) / 4;
    if (into_s < 2 || into_s > 198) continue;
    const double behind_s = std::remainder(clock_s - into_s, 200.0);
    least = std::min(least, behind_s);
    most = std::max(most, behind_s);
    ++timed;
  }
  EXPECT_GT(timed, 2000);
  // Within a visit of four blocks (1.1 s) and the marker's bin (1 s) all hour long; read
  // sample for sample the clock would gain some 90 s.
  EXPECT_LT(most - least, 3.0) << least << " .. " << most;

  ProgramOptions view;
  view.folder = folder.path();
  view.args = {".", "--beam-width", "2"};
  const auto viewed = run_program(view, VELNARD_VIEW_BINARY);
  ASSERT_EQ(viewed.status, 0) << viewed.err;
  const testing::CsvTable table = testing::read_csv(slurp(folder.path() / "view/candidates.csv"));
  const std::map<std::string, std::string>* sky = nullptr;
  for (const auto& row : table.rows) {
    if (std::fabs(std::stod(row.at("frequency_hz")) - 1420001500) < 10 &&
        std::stoi(row.at("detections")) >= 50)
      sky = &row;
  }
  ASSERT_TRUE(sky);
  EXPECT_EQ(sky->at("class"), "sky candidate") << sky->at("reason");
  EXPECT_LE(std::fabs(std::stod(sky->at("drift_hz_per_s")) - beam_rate),
            std::stod(sky->at("drift_error_hz_per_s")))
      << sky->at("drift_hz_per_s") << " +- " << sky->at("drift_error_hz_per_s");
}

// A recording at a rate no converter brings to the card's is refused with one line
// before anything is touched, as is one too short for a block after the start-up.
TEST(Replay, ARecordingTheCardCannotHearIsRefusedWithOneLine) {
  struct Case {
    std::uint32_t rate_hz;
    std::uint32_t samples;
    int status;
    const char* says;
    bool before_the_banner;
  };
  for (const Case& c : {
           Case{1, 20000, 1,
                "its rate of 1 Hz cannot be converted to the card's 8196.72 Hz "
                "(SAMPLERATE=8192), more than 256 times apart",
                true},
           Case{2147483647, 20000, 1, "its rate of 2147483647 Hz cannot be converted", true},
           Case{2000000, 100000, 1, "the recording holds 0.050 s, less than one block", false},
           Case{8197, 4000, 1,
                "the recording holds 0.488 s, less than one block of 1.024 s; "
                "nothing is heard",
                false},
       }) {
    SCOPED_TRACE(c.rate_hz);
    TempFolder folder;
    folder.write("VELNARD.CFG", "LOG POWER\n");
    // The canonical 44-byte header of unsigned 8-bit mono PCM, by hand: no tool writes such rates.
    std::string wav = "RIFF....WAVEfmt ";
    const auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i)
        wav.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    put32(16);
    wav += std::string("\x01\x00\x01\x00", 4);  // PCM, one channel
    put32(c.rate_hz);
    put32(c.rate_hz);                           // bytes a second
    wav += std::string("\x01\x00\x08\x00", 4);  // one byte a frame, 8 bits
    wav += "data";
    put32(c.samples);
    for (std::uint32_t i = 0; i < c.samples; ++i)
      wav.push_back(static_cast<char>(i * 7));
    const std::uint32_t riff = static_cast<std::uint32_t>(wav.size() - 8);
    for (int i = 0; i < 4; ++i)
      wav[4 + i] = static_cast<char>(riff >> (8 * i) & 0xFF);
    folder.write("odd.wav", wav);
    auto run = run_program(station(folder.path(), {{"VELNARD_AUDIO", "wav:odd.wav"}}));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("velnard: VELNARD_AUDIO=wav:odd.wav: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    if (c.before_the_banner) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "POWRDATA.TXT"));
  }
}

// What a terminal shows of `output`: a carriage return goes back to the start
// of the line, and characters overwrite what is there.
std::vector<std::string> screen_lines(const std::string& output) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char ch : output) {
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column >= line.size()) line.resize(column + 1, ' ');
      line[column++] = ch;
    }
  }
  for (std::string& line : lines)
    line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

TEST(Replay, ProgressLineOnATerminalMakesWayForTheProgramsOwnLines) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "REPEAT\n");
  ASSERT_EQ(std::system(("sox -n -r 8197 -c 1 -b 8 -e unsigned-integer " +
                         (folder.path() / "tone.wav").string() + " synth 60 sine 1000")
                            .c_str()),
            0);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    if (chdir(folder.path().c_str()) != 0) _exit(126);
    const char* envp[] = {"TZ=UTC", "VELNARD_AUDIO=wav:tone.wav", "VELNARD_SCREEN=none", nullptr};
    execle(VELNARD_BINARY, VELNARD_BINARY, nullptr, envp);
    _exit(127);
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // One live line: the scan's status with the replay's progress folded in.
  EXPECT_NE(output.find("\r0:00:09 pass 1 ch 0/0 1420.0000 MHz 0 blocks 0 carriers, replay 0.0% in "
                        "0:00:00"),
            std::string::npos)
      << output;
  const auto lines = screen_lines(output);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "Press <ESC> to exit program");
  // A minute is 58 blocks and a part of one.
  EXPECT_EQ(lines[lines.size() - 3],
            "velnard: VELNARD_AUDIO=wav:tone.wav: the recording's last 0.620 s make no whole "
            "block of 1.024 s and are left unheard; the replay ends after its last whole block");
  EXPECT_EQ(lines[lines.size() - 2], "End VELNARD");
  EXPECT_EQ(lines.back(), "");
}

}  // namespace
}  // namespace velnard::testing
