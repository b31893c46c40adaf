/*
 * Runs the scan program on a recording fake machine and judges it by the events logged. A test
 * writes its settings file first, may arrange a key press or a fault, then calls run() and checks
 * the exit status, the printed text, the warnings and the order of events. Frequencies are set in
 * units of 100 Hz and shown in Hz, so START=14200000 appears as 1420000000. A few tests call
 * wait_seconds, escape_pressed and check_start directly.
 */
#include "control/scan_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "control/settings.h"
#include "display/page_layout.h"
#include "keys/escape.h"
#include "support/recording_pc.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::RecordingPc;
using testing::TempFolder;

class ScanDriver : public ::testing::Test {
 protected:
  // Has to come before run(), which reads the file during start-up.
  void settings(const std::string& text) { folder_.write(kSettingsFile, text); }
  std::vector<std::string>& events() { return pc_.log.events; }
  // Gives the position of the first event that begins with the prefix, or -1. Passing an earlier
  // match plus one steps on to the next such event.
  int index(const std::string& prefix, int from = 0) { return pc_.log.find(prefix, from); }

  // Declared before pc_, so the folder outlives it.
  TempFolder folder_;
  RecordingPc pc_;
};

TEST_F(ScanDriver, DefaultsMakeOnePassOfOneBlockAndEnd) {
  EXPECT_EQ(pc_.run(), 0);
  EXPECT_EQ(pc_.console.printed.rfind("VELNARD V1.05\n", 0), 0u);
  // Banner, credit line, two empty lines, the prompt (no settings file: no echo), the end.
  std::string after_banner = pc_.console.printed.substr(14);
  EXPECT_NE(after_banner.find("\n\n\nPress <ESC> to exit program\nEnd VELNARD\n"),
            std::string::npos);
  EXPECT_EQ(pc_.console.printed.substr(pc_.console.printed.size() - 12), "End VELNARD\n");
  EXPECT_EQ(pc_.log.count("capture"), 1);
  EXPECT_EQ(pc_.log.count("civ"), 0);  // no COM: the receiver is never addressed
  EXPECT_EQ(pc_.frequency_lines(), std::vector<std::string>{"Freq: 1420000000"});
  EXPECT_EQ(pc_.log.count("present channel"), 1);
}

TEST_F(ScanDriver, StartUpAndShutdownInOrder) {
  // COM=1 brings in the receiver and VOLUME ON its AF level commands, which are among the steps to
  // be ordered.
  settings("COM=1\nVOLUME ON\nHIGH VOLUME=128\n");
  ASSERT_EQ(pc_.run(), 0);
  int mode_command = index("civ 0 FEFE");
  int graphics = index("mode 18");
  int buffer = index("allocate 131072");
  int save_area = index("allocate 56004");
  // Receiver commands share the prefix "civ 0", so they are told apart by their place: the one
  // after the mode command sets the AF level, the next one tunes, and the first after the capture
  // lowers the level again.
  int af_level = index("civ 0", mode_command + 1);
  int reset = index("out 226 01");
  int rate = index("out 22C 40");
  int tuned = index("civ 0", af_level + 1);
  int capture = index("capture");
  int sky_line = index(testing::FakeGraphics::text_event(kSkyTextRow, 1));
  int frequency_line = index(testing::FakeGraphics::text_event(kFrequencyTextRow, 1));
  int release = index("release 131072");
  int af_low = index("civ 0", capture);
  int text_mode = index("mode -1");
  int end = index("print End VELNARD");
  std::vector<int> order = {index("print Press"),
                            mode_command,
                            graphics,
                            buffer,
                            save_area,
                            af_level,
                            reset,
                            rate,
                            tuned,
                            capture,
                            sky_line,
                            frequency_line,
                            release,
                            af_low,
                            text_mode,
                            end};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A missing event has index -1 and would pass the order check against its successor, so it has
    // to stop the test first.
    ASSERT_GE(order[i], 0) << "step " << i << " missing";
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << "step " << i << " out of order";
    }
  }
}

TEST_F(ScanDriver, ThreeWaitsOfThreeSeconds) {
  // Clock readings in whole seconds: each wait ends when the second has moved on by 3.
  ASSERT_EQ(pc_.run(), 0);
  // Time is counted from 1000000000. The lower bound allows 0.01 s of rounding; a fourth full wait
  // would reach the upper one.
  EXPECT_GE(pc_.clock.now() - 1000000000.0, 9.0 - 0.01);
  EXPECT_LT(pc_.clock.now() - 1000000000.0, 12.0);
}

TEST(WaitSeconds, CountsWholeCalendarSeconds) {
  testing::FakeClock clock(1000000000.9);  // 0.1 s before the next whole second
  wait_seconds(clock, 3);
  EXPECT_NEAR(clock.now(), 1000000003.0, 0.01);  // 2.1 s: three second boundaries
}

TEST(EscapePressed, PushesTheEscapeBackAndEatsOtherKeys) {
  testing::FakeKeyboard keyboard;
  EXPECT_FALSE(escape_pressed(keyboard));
  keyboard.keys = {'a', kEscapeKey, 'b'};
  EXPECT_FALSE(escape_pressed(keyboard));  // 'a' read and ignored
  EXPECT_TRUE(escape_pressed(keyboard));
  EXPECT_TRUE(escape_pressed(keyboard));  // pushed back: seen again and again
  EXPECT_EQ(keyboard.keys.front(), kEscapeKey);
  // The Escape and the 'b' behind it: the key goes back to the front of the queue, and nothing
  // after it is read while it stays there.
  EXPECT_EQ(keyboard.keys.size(), 2u);
}

// The argument picks channel (14200100 - 14200000) / 10 = 10, so the first pass covers 10 and 11,
// and REPEAT then begins again at channel 0. Escape arrives at the fifth finished channel, number
// 2 of the second pass.
TEST_F(ScanDriver, CommandLineStartsTheFirstPassOnly) {
  settings("CHANNEL=12\nREPEAT\n");
  pc_.keyboard.press_escape_when = [this] { return pc_.log.count("present channel") == 5; };
  ASSERT_EQ(pc_.run({"14200100"}), 0);
  std::vector<std::string> expected = {"Freq: 1420010000", "Freq: 1420011000", "Freq: 1420000000",
                                       "Freq: 1420001000", "Freq: 1420002000"};
  EXPECT_EQ(pc_.frequency_lines(), expected);
}

// Channel -2 lies at 14200000 - 20 = 14199980: tuning follows the grid of START and STEP, not the
// argument's own 14199975. The pass runs up to channel 0, the last one with CHANNEL=1.
TEST_F(ScanDriver, ArgumentBelowStartGivesNegativeChannels) {
  settings("CHANNEL=1\n");
  ASSERT_EQ(pc_.run({"14199975"}), 0);  // (-25) / 10 truncates to -2
  std::vector<std::string> expected = {"Freq: 1419998000", "Freq: 1419999000", "Freq: 1420000000"};
  EXPECT_EQ(pc_.frequency_lines(), expected);
}

// STEP=25 puts the channels 2500 Hz apart. The frequency line is drawn for each block, so
// AVERAGE=2 gives it twice per channel, while the channel itself is presented once.
TEST_F(ScanDriver, WithoutRepeatOnePassOverEveryChannel) {
  settings("CHANNEL=3\nAVERAGE=2\nSTEP=25\n");
  ASSERT_EQ(pc_.run(), 0);
  std::vector<std::string> expected = {"Freq: 1420000000", "Freq: 1420000000", "Freq: 1420002500",
                                       "Freq: 1420002500", "Freq: 1420005000", "Freq: 1420005000"};
  EXPECT_EQ(pc_.frequency_lines(), expected);
  EXPECT_EQ(pc_.log.count("capture"), 6);
  EXPECT_EQ(pc_.log.count("present channel"), 3);
}

// Two of the five blocks are done when Escape comes. Averaging stops there, the channel is still
// presented once, and REPEAT starts no other.
TEST_F(ScanDriver, EscapeDuringABlockFinishesTheChannelThenShutsDown) {
  settings("COM=1\nVOLUME ON\nAVERAGE=5\nCHANNEL=4\nREPEAT\n");
  pc_.keyboard.press_escape_when = [this] { return pc_.log.count("present block") == 2; };
  ASSERT_EQ(pc_.run(), 0);
  EXPECT_EQ(pc_.log.count("present block"), 2);
  int channel_end = index("present channel");
  ASSERT_GE(channel_end, 0);
  EXPECT_EQ(pc_.log.count("present channel"), 1);
  // Then the low AF level (0000), text mode and the end message.
  int af_low = index("civ 0 FEFE", channel_end);
  // The search began at channel_end to pass over the commands sent during start-up and tuning.
  ASSERT_GE(af_low, 0);
  EXPECT_LT(af_low, index("mode -1"));
  EXPECT_LT(index("mode -1"), index("print End VELNARD"));
}

// The key is queued before the run. Start-up still sets the sample rate, and the pass loop then
// finds the key and captures nothing.
TEST_F(ScanDriver, EscapeDuringStartUpIsSeenByThePassLoop) {
  pc_.keyboard.keys = {kEscapeKey};
  ASSERT_EQ(pc_.run(), 0);
  EXPECT_GE(index("out 22C 40"), 0);  // start-up ran to its end
  EXPECT_EQ(pc_.log.count("capture"), 0);
  EXPECT_GE(index("print End VELNARD"), 0);
}

TEST_F(ScanDriver, NoChannelsWithRepeatIdlesUntilEscape) {
  settings("CHANNEL=0\nREPEAT\n");
  long polls_at_start = 0;
  // Counts 1000 polls from the first time the condition is asked, then presses the key. The run
  // ends only if a pass without channels still polls the keyboard.
  pc_.keyboard.press_escape_when = [&] {
    if (polls_at_start == 0) polls_at_start = pc_.keyboard.polls;
    return pc_.keyboard.polls - polls_at_start >= 1000;
  };
  ASSERT_EQ(pc_.run(), 0);
  EXPECT_EQ(pc_.log.count("capture"), 0);
  EXPECT_GE(pc_.keyboard.polls - polls_at_start, 1000);
  EXPECT_GE(index("print End VELNARD"), 0);
}

// With no blocks there is nothing to average, so both channels go by without a capture or a
// channel display, and the run ends without a key press.
TEST_F(ScanDriver, AverageZeroMeasuresAndRecordsNothing) {
  settings("AVERAGE=0\nCHANNEL=2\nLOG POWER\n");
  ASSERT_EQ(pc_.run(), 0);
  EXPECT_EQ(pc_.log.count("capture"), 0);
  EXPECT_EQ(pc_.log.count("present channel"), 0);
  EXPECT_GE(index("print End VELNARD"), 0);
}

TEST_F(ScanDriver, MallocErrorLeavesGraphicsOn) {
  // Allocation 1 is the 131072-byte buffer and 2 the 56004-byte save area. Both are asked for
  // after mode 18, so graphics are already on when either fails. A fresh RecordingPc for each
  // keeps the logs apart.
  for (int failing : {1, 2}) {
    RecordingPc pc;
    pc.memory.fail_allocation = failing;
    EXPECT_EQ(pc.run(), 1);
    EXPECT_EQ(pc.console.printed.substr(pc.console.printed.size() - 13), "Malloc Error\n");
    EXPECT_GE(pc.log.find("mode 18"), 0);
    EXPECT_EQ(pc.log.find("mode -1"), -1);
    EXPECT_EQ(pc.log.count("capture"), 0);
  }
}

TEST_F(ScanDriver, UnusableSettingsStopBeforeAnyDevice) {
  struct Case {
    const char* settings;
    const char* argument;
    const char* message_holds;
  };
  // COM=1 stands in each case so that a receiver command would be possible: the zero count then
  // shows that the refusal came first. 100000000 is one above the highest frequency accepted.
  for (const Case& c :
       {Case{"STEP=0\nCOM=1\n", "14200100", "STEP=0"}, Case{"COM=1\n", "1420.1", "start frequency"},
        Case{"COM=1\nSTART=100000000\n", nullptr, "100000000"}}) {
    folder_.write(kSettingsFile, c.settings);
    RecordingPc pc;
    int status = c.argument ? pc.run({c.argument}) : pc.run();
    EXPECT_EQ(status, 1);
    ASSERT_EQ(pc.console.warnings.size(), 1u);
    EXPECT_NE(pc.console.warnings[0].find(c.message_holds), std::string::npos)
        << pc.console.warnings[0];
    EXPECT_EQ(pc.log.count("civ"), 0);
    EXPECT_EQ(pc.log.count("mode"), 0);
    EXPECT_EQ(pc.log.count("out"), 0);
  }
}

TEST_F(ScanDriver, StartBeyondTheLastChannelWarnsOnce) {
  settings("CHANNEL=3\n");
  ASSERT_EQ(pc_.run({"14200030"}), 0);
  ASSERT_EQ(pc_.console.warnings.size(), 1u);
  EXPECT_EQ(pc_.console.warnings[0],
            "velnard: the start frequency 14200030 is channel 3, beyond the last one (channel 2 "
            "at 14200020: START=14200000 STEP=10 CHANNEL=3); the first pass scans nothing");
  EXPECT_EQ(pc_.log.count("capture"), 0);

  // 14200020 is channel 2, the last one under the same settings file, so it is scanned without a
  // warning.
  RecordingPc on_the_last;
  ASSERT_EQ(on_the_last.run({"14200020"}), 0);
  EXPECT_TRUE(on_the_last.console.warnings.empty());
  EXPECT_EQ(on_the_last.log.count("capture"), 1);
}

// The start-up's waits do not end early: an Escape is seen at the pass loop. But
// one that ended a command (a receiver that does not answer) ends the last wait.
TEST_F(ScanDriver, EscapeWhileAStartUpCommandIsResentSkipsTheLastWait) {
  settings("COM=1\n");
  pc_.serial.silent = true;
  // The silent receiver has its command sent again, and Escape is pressed at the third sending.
  pc_.keyboard.press_escape_when = [this] { return pc_.log.count("civ") == 3; };
  ASSERT_EQ(pc_.run(), 0);
  EXPECT_EQ(pc_.log.count("civ"), 3);  // the mode command, three times
  EXPECT_EQ(pc_.log.count("capture"), 0);
  EXPECT_GE(index("print End VELNARD"), 0);
  EXPECT_LT(pc_.clock.now() - 1000000000.0, 6.5);  // two waits of 3 s, not three
}

TEST_F(ScanDriver, ProgressGoesToTheLiveLineAtEachChannelAndBlock) {
  settings("CHANNEL=2\nAVERAGE=2\nSTEP=25\n");
  pc_.console.terminal = true;
  ASSERT_EQ(pc_.run(), 0);
  const std::vector<std::string>& lines = pc_.console.statuses;
  ASSERT_EQ(lines.size(), 6u);  // a channel's start and its two blocks, twice
  // The elapsed time is cut off to compare the rest. The number after the slash is the last
  // channel, not the count of channels. Blocks add up over the channels: 2 + 2 = 4 in the last
  // line.
  EXPECT_EQ(lines[0].substr(lines[0].find(" pass")),
            " pass 1 ch 0/1 1420.0000 MHz 0 blocks 0 carriers");
  EXPECT_EQ(lines[5].substr(lines[5].find(" pass")),
            " pass 1 ch 1/1 1420.0025 MHz 4 blocks 0 carriers");
  EXPECT_EQ(lines[0].substr(0, 8), "0:00:09 ") << "after the start-up's waits";

  // The same settings without a terminal: no live line is written.
  RecordingPc without_terminal;
  ASSERT_EQ(without_terminal.run(), 0);
  EXPECT_TRUE(without_terminal.console.statuses.empty());
}

// No fake machine is needed here: check_start works from the settings file and the parsed
// arguments. Refusal and warnings are separate results, and the long comment yields both.
TEST(CheckStart, FindsWhatTheRunWouldRefuseBeforeAnyDevice) {
  struct Case {
    const char* settings;
    std::vector<const char*> args;
    const char* refusal;  // a part of it; nullptr: the run can start
    std::size_t warnings;
  };
  // The semicolon and 77 dashes fill the 78-character limit, so COM=7 is read as a setting of its
  // own. The string has a name because the table keeps a bare pointer to its characters.
  const std::string long_comment = ";" + std::string(77, '-') + "COM=7\n";
  for (const Case& c : {
           Case{"COM=1\n", {}, nullptr, 0},
           Case{"COM=7\n", {}, "COM=7", 0},
           Case{long_comment.c_str(), {}, "COM=7", 1},
           Case{"STEP=0\n", {"14200100"}, "STEP=0", 0},
           Case{"", {"1420.1"}, "start frequency '1420.1'", 0},
           Case{"", {"--frequency"}, "unknown option '--frequency'", 0},
       }) {
    TempFolder folder;
    folder.write(kSettingsFile, c.settings);
    std::vector<const char*> argv = {"velnard"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const StartCheck check =
        check_start(read_command_line(static_cast<int>(argv.size()), argv.data()));
    if (c.refusal) {
      ASSERT_TRUE(check.refusal) << c.settings;
      EXPECT_NE(check.refusal->find(c.refusal), std::string::npos) << *check.refusal;
    } else {
      EXPECT_FALSE(check.refusal) << *check.refusal;
    }
    EXPECT_EQ(check.warnings.size(), c.warnings) << c.settings;
  }
}

}  // namespace
}  // namespace velnard
