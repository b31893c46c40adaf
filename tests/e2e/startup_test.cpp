// The whole program, started as a user starts it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "support/pty_peer.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

// The simulated station on the host's clock: for the tests of the start-up's real waits
// and those that set a clock of their own.
ProgramOptions station(const TempFolder& folder) {
  ProgramOptions options = testing::simulated_station(folder.path());
  // Starts from the same options as the simulated runs, minus their clock. A test that needs a
  // clock of its own puts VELNARD_CLOCK back into the map, as the range tests do for each instant.
  options.env.erase("VELNARD_CLOCK");
  return options;
}

// No settings file is written, so this run has only the defaults to go by.
TEST(Startup, VirtualClockRunsTheDefaultsWithoutWaiting) {
  TempFolder folder;
  ProgramOptions options = simulated_station(folder.path());
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind with position 0 can match only at the very start, so this is a prefix test and not a
  // search through the whole output.
  EXPECT_EQ(run.out.rfind("VELNARD V1.05\n", 0), 0u) << run.out;
  // The echoed settings stand between the blank lines and the Escape line. With none to echo, the
  // two meet directly; SettingsAreEchoed checks the filled form.
  EXPECT_NE(run.out.find("\n\n\nPress <ESC> to exit program\n"), std::string::npos);
  // 12 is the length of "End VELNARD" with its newline, so the text must be the last thing
  // printed. The number has to change with the text.
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  EXPECT_LT(run.wall_s, 5.0);  // nine seconds of waiting cost no wall time
}

// The virtual clock resolves a microsecond within 2^33 s of 1970; the simulated
// receiver answers at both ends of that range, and before 1970.
TEST(Startup, VirtualClockRunsAcrossItsWholeRange) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nLOG POWER\n");
  ProgramOptions options = station(folder);
  options.env["VELNARD_COM1"] = "sim";
  options.timeout_s = 20;
  // The first and last entries are 2^33 - 1 = 8589934591 seconds before and after 1970, the
  // outermost instants accepted. The 2242 date is that same last second written as a date, so both
  // notations are tried there.
  const std::pair<const char*, const char*> instants[] = {{"1697-10-17T11:03:29Z", " 1697 "},
                                                          {"@-1000000000", " 1938 "},
                                                          {"1969-07-20T20:17:40Z", " 1969 "},
                                                          {"2242-03-16T12:56:31Z", " 2242 "},
                                                          {"@8589934591", " 2242 "}};
  for (const auto& [instant, year] : instants) {
    SCOPED_TRACE(instant);
    // The last two instants share the year 2242, so a log left by one run would satisfy the check
    // on the next. Removing it ties the year found to the run just made.
    std::filesystem::remove(folder.path() / "POWRDATA.TXT");
    options.env["VELNARD_CLOCK"] = instant;
    auto run = run_program(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.wall_s, 10.0);
    // The year is searched with a space on both sides, so the same digits inside a longer number
    // do not count.
    EXPECT_NE(folder.read("POWRDATA.TXT").find(year), std::string::npos)
        << folder.read("POWRDATA.TXT");
  }
}

TEST(Startup, InstantsBeyondTheVirtualClockAreRefused) {
  TempFolder folder;
  ProgramOptions options = station(folder);
  options.timeout_s = 20;
  // The first value is one second before the earliest accepted instant, and @-8589934592 is that
  // same second as a number. 2242-03-16T12:56:32Z and @8589934592 are likewise one instant,
  // exactly 2^33. The last value is the largest signed 64-bit number, where any arithmetic on it
  // before the range check could overflow.
  for (const char* instant :
       {"1697-10-17T11:03:28Z", "0000-01-01T00:00:00Z", "@-8589934592", "2242-03-16T12:56:32Z",
        "@8589934592", "@100000000000000", "@9223372036854775807"}) {
    SCOPED_TRACE(instant);
    options.env["VELNARD_CLOCK"] = instant;
    auto run = run_program(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The message has to quote the value as it was given, and the next check wants the earliest
    // accepted instant named too.
    EXPECT_NE(run.err.find(std::string("VELNARD_CLOCK=") + instant), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1697-10-17T11:03:29Z"), std::string::npos) << run.err;
    // The first newline being the last character means exactly one line. An empty text would pass
    // as well, since both sides would then be npos, so the searches above are what show that
    // something was written.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  }
}

TEST(Startup, RealClockWaitsThreeTimesThreeSeconds) {
  TempFolder folder;
  auto run = run_program(station(folder));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  // A run begun 0.9 s into a second waits about 2.1 + 3 + 3 = 8.1 s, and one begun on the second
  // about 9 s. The bound lies a little under the shortest case, 8 s.
  EXPECT_GT(run.wall_s, 7.5);  // three waits of 3 whole calendar seconds, the first cut short
  EXPECT_LT(run.wall_s, 30.0);
}

TEST(Startup, SettingsAreEchoed) {
  TempFolder folder;
  // The comment line must not be echoed, while the two settings come back in upper case and in the
  // file's order.
  folder.write("VELNARD.CFG", "; my station\nchannel=2\nrecord\n");
  ProgramOptions options = simulated_station(folder.path());
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n\n\nCHANNEL=2\nRECORD\nPress <ESC> to exit program\n"),
            std::string::npos)
      << run.out;
}

TEST(Startup, UnusableEnvironmentIsOneLineAndExitOne) {
  TempFolder folder;
  ProgramOptions options = station(folder);
  // Neither a date nor an @ number, the two forms the other tests use.
  options.env["VELNARD_CLOCK"] = "tomorrow";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");  // nothing started
  EXPECT_NE(run.err.find("VELNARD_CLOCK"), std::string::npos);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

TEST(Startup, UnusableSettingsAreOneLineAndExitOne) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "STEP=0\n");
  ProgramOptions options = simulated_station(folder.path());
  // The start frequency would have to be placed on a grid whose step is zero, so the refusal must
  // win over the argument.
  options.args = {"14200100"};
  auto run = run_program(options);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("STEP=0"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("End VELNARD"), std::string::npos);
}

// A settings file that is not a regular file could be read for ever (/dev/zero)
// or block its reader (a FIFO): it is refused like any unusable setting.
TEST(Startup, SettingsFileThatIsNotARegularFileIsRefused) {
  TempFolder folder;
  ProgramOptions options = simulated_station(folder.path());
  // A reader caught by /dev/zero or the FIFO would not come back by itself, so the run gets a time
  // limit.
  options.timeout_s = 20;
  const auto settings = folder.path() / "VELNARD.CFG";
  // Each entry makes one kind of unusable settings file. ASSERT_EQ needs a function returning
  // void, and on failure it leaves only the lambda, not the test.
  const std::function<void()> make[] = {
      [&] { std::filesystem::create_symlink("/dev/zero", settings); },
      [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0); },
      [&] { std::filesystem::create_directory(settings); }};
  for (const auto& make_settings : make) {
    // Clears what the previous round made: remove deletes the symlink and not its target, and it
    // takes an empty directory too. In the first round there is nothing to delete, which is not an
    // error.
    std::filesystem::remove(settings);
    make_settings();
    auto run = run_program(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("VELNARD.CFG is not a regular file"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.out.find("Press <ESC>"), std::string::npos);
  }
}

TEST(Startup, EscapeFromStdinEndsARepeatingRun) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=0\nREPEAT\n");
  ProgramOptions options = simulated_station(folder.path());
  // Two ordinary keys come first, so the program must read past them to reach Escape. The hex
  // escape has to end the literal, since a hex digit after it would be taken into the same
  // character.
  options.stdin_text = "ab\x1b";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
}

TEST(Startup, SignalsPressEscapeAndASecondOneEndsAtOnce) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=0\nREPEAT\n");
  ProgramOptions options = simulated_station(folder.path());
  options.keep_stdin_open = true;  // no key will ever come from stdin
  // From the banner on, the program has its signals in hand.
  options.signals_from = [&] { return testing::has_printed(folder.path(), "VELNARD V1.05\n"); };
  // One signal only: status 0 and the closing text show that it led through the normal shutdown,
  // as Escape does.
  options.signals = {{1.0, SIGTERM}};
  options.timeout_s = 20;
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");

  // A run that cannot reach its shutdown (a line full of noise keeps the wait for an
  // acknowledgement going) still ends at once on a second signal.
  folder.write("VELNARD.CFG", "COM=1\n");
  testing::PtyPeer noisy_line(false, nullptr);
  noisy_line.make_noise();
  // The serial port is now the noisy pty in place of the simulated receiver.
  options.env["VELNARD_COM1"] = noisy_line.path();
  options.signals = {{1.0, SIGINT}, {1.2, SIGINT}};
  run = run_program(options);
  // The shell's convention for death by a signal, which tells this end from the orderly one with
  // status 0 above.
  EXPECT_EQ(run.status, 128 + SIGINT);
  // An ASSERT, because the next line indexes the second entry.
  ASSERT_EQ(run.signalled_at_s.size(), 2u);
  EXPECT_LT(run.wall_s - run.signalled_at_s[1], 5.0);
}

// Started under nohup, to outlive the terminal: the hang-up it ignored stays ignored, and
// the run ends only when asked to otherwise.
TEST(Startup, ASignalIgnoredWhenTheRunStartedStaysIgnored) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=0\nREPEAT\n");
  ProgramOptions options = simulated_station(folder.path());
  options.keep_stdin_open = true;
  // nohup is the program started here, and velnard is its argument. nohup sets SIGHUP to be
  // ignored and then executes velnard, and an ignored signal stays ignored across exec.
  options.args = {VELNARD_BINARY};
  options.signals_from = [&] { return testing::has_printed(folder.path(), "VELNARD V1.05\n"); };
  // If the hang-up ended the run, it would be over well before the second signal is due, and only
  // one would be recorded.
  options.signals = {{1.0, SIGHUP}, {4.0, SIGTERM}};
  options.timeout_s = 20;
  auto run = run_program(options, "/usr/bin/nohup");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  // Still running three seconds after the hang-up, when SIGTERM came.
  EXPECT_EQ(run.signalled_at_s.size(), 2u);
}

// Devices that would each complain if anything touched them.
ProgramOptions station_that_must_not_be_touched(const TempFolder& folder) {
  // Built from empty options and not from simulated_station, so the names below stand for real
  // devices and files. No VELNARD_CLOCK is set either, so the start-up waits would show in the
  // wall time.
  ProgramOptions options;
  options.folder = folder.path();
  options.env = {{"VELNARD_AUDIO", "alsa:velnard_no_such_device"},
                 {"VELNARD_COM1", (folder.path() / "ttyUSB7").string()},
                 {"VELNARD_SCREEN", "png:/nonexistent/page.png"},
                 {"VELNARD_SAVE_AUDIO", "night.wav"}};
  options.timeout_s = 20;
  return options;
}

TEST(Startup, HelpAndVersionTouchNoDeviceAndDoNotWait) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\n");
  ProgramOptions options = station_that_must_not_be_touched(folder);
  options.env["VELNARD_CLOCK"] = "tomorrow";  // not even the environment is read
  for (const char* help : {"--help", "-h"}) {
    options.args = {help};
    auto run = run_program(options);
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "") << help;
    EXPECT_EQ(run.out.rfind("Usage: velnard [START]\n", 0), 0u) << run.out;
    // The names come from the program's own list, so a variable added there must appear in the
    // help as well.
    for (const EnvironmentVariable& v : environment_variables())
      EXPECT_NE(run.out.find(v.name), std::string::npos) << v.name;
    EXPECT_NE(run.out.find("Exit status:"), std::string::npos);
    EXPECT_LT(run.wall_s, 2.0);
  }
  for (const char* version : {"--version", "-V"}) {
    // The option stands behind a start frequency, so it must be heeded even when it is not the
    // first argument.
    options.args = {"14200000", version};
    auto run = run_program(options);
    EXPECT_EQ(run.status, 0) << version;
    EXPECT_EQ(run.out, "velnard 1.05\n");
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.wall_s, 2.0);
  }
  // One check after both loops is enough: the runs share the folder and nothing here deletes the
  // file.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "night.wav"));
}

TEST(Startup, EveryRefusalComesBeforeAnyDeviceIsTouched) {
  struct Case {
    const char* name;
    const char* settings;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;  // a part of each line on stderr
  };
  // The semicolon and 77 dashes fill columns 1 to 78 exactly, so COM=7 starts in column 79 and is
  // read as a setting. The string is declared outside the loop because its case keeps only a
  // pointer into it.
  const std::string long_comment = ";" + std::string(77, '-') + "COM=7\n";
  // In "environment first" the settings are unusable too, yet only the BLASTER line is expected:
  // the environment is checked first and its refusal ends the run. The comment's tail yields two
  // lines, the warning about the long comment and then the refusal of what it set.
  for (const Case& c : {
           Case{"setting", "COM=7\n", {}, {}, {"COM=7 names no serial port"}},
           Case{"start argument", "COM=1\n", {"1420.01"}, {}, {"start frequency '1420.01'"}},
           Case{"environment first", "COM=7\n", {}, {{"BLASTER", "Q7"}}, {"BLASTER=Q7"}},
           Case{"comment's tail",
                long_comment.c_str(),
                {},
                {},
                {"VELNARD.CFG:1: the comment", "COM=7"}},
       }) {
    TempFolder folder;
    folder.write("VELNARD.CFG", c.settings);
    ProgramOptions options = station_that_must_not_be_touched(folder);
    options.args = c.args;
    for (const auto& [name, value] : c.env)
      options.env[name] = value;
    auto run = run_program(options);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name << ": refused before the banner";
    std::vector<std::string> lines;
    // Collects the text before each newline. Anything after the last newline is left out, so an
    // unfinished line would make the count below come up short.
    for (std::size_t begin = 0, end; (end = run.err.find('\n', begin)) != std::string::npos;
         begin = end + 1)
      lines.push_back(run.err.substr(begin, end - begin));
    // The count must match exactly, which rules out extra messages and keeps c.lines[i] within
    // bounds in the loop below.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ":\n" << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << c.name << ": " << lines[i];
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "night.wav")) << c.name;
    EXPECT_LT(run.wall_s, 2.0) << c.name << ": no waiting";
  }
}

TEST(Startup, MissingSerialDeviceIsToldAtStart) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\n");
  ProgramOptions options = station(folder);
  const std::string device = (folder.path() / "ttyUSB7").string();
  options.env["VELNARD_COM1"] = device;
  // On the host's clock, a second in: the banner is out, the settings are not yet echoed.
  std::string err_then, out_then;
  // Answers false until a second has passed, then copies both outputs while the program is still
  // running.
  options.watch = [&](pid_t, double elapsed_s) {
    if (elapsed_s < 1.0) return false;
    err_then = testing::slurp(folder.path() / ".stderr");
    out_then = testing::slurp(folder.path() / ".stdout");
    return true;
  };
  auto run = run_program(options);
  // A missing serial device is reported but does not stop the run, unlike an unusable setting.
  EXPECT_EQ(run.status, 0) << run.err;
  // Shows that the copy was taken early enough: had the settings been echoed already, the message
  // might have come after them.
  EXPECT_EQ(out_then.find("COM=1"), std::string::npos) << out_then;
  EXPECT_NE(err_then.find("COM1 device " + device + " cannot be opened"), std::string::npos)
      << err_then;
  // The complete stderr equals the early copy, so the message is not repeated later and no other
  // follows it.
  EXPECT_EQ(run.err, err_then) << "and only then";
}

TEST(Startup, StartBeyondTheLastChannelIsOneWarning) {
  TempFolder folder;
  // Three channels are numbered 0 to 2, which is why the warning names channel 2 as the last. LOG
  // POWER is set so that a visit to any channel would leave a file behind.
  folder.write("VELNARD.CFG", "CHANNEL=3\nLOG POWER\n");
  ProgramOptions options = simulated_station(folder.path());
  options.args = {"14200030"};
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("beyond the last one (channel 2"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "POWRDATA.TXT")) << "nothing scanned";
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
}

TEST(Startup, ACommentsTailReadAsSettingsIsWarnedAboutWithItsLine) {
  TempFolder folder;
  // The semicolon, the space and 70 x's take 72 columns, and " menti" takes the next six, up to
  // column 78. The tail therefore begins in the middle of a word, with "on CHANNEL=3", and that is
  // what the echo below shows in upper case. The comment is the file's second line, hence the 2 in
  // the warning.
  folder.write("VELNARD.CFG",
               "LOG POWER\n; " + std::string(70, 'x') + " mention CHANNEL=3 once in a note\n");
  ProgramOptions options = simulated_station(folder.path());
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "velnard: VELNARD.CFG:2: the comment is longer than 78 characters; what follows "
            "column 78 is read as settings\n");
  // Read as it always was: the tail sets CHANNEL, and is echoed.
  EXPECT_NE(run.out.find("\nON CHANNEL=3 ONCE IN A NOTE\n"), std::string::npos) << run.out;
  const std::string log = folder.read("POWRDATA.TXT");
  // Each visit writes two lines, so 3 channels give 6 newlines. This shows that CHANNEL=3 from the
  // tail took effect and was not merely echoed.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << "three channel visits";
}

}  // namespace
}  // namespace velnard::testing
