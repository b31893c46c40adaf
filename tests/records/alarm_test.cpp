#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/backends/host/shell_command.h"
#include "records/record_files.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::FakeConsole;

// A scratch folder as the working folder, with its bin/ first on PATH.
class AlarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied before the setenv below, which may overwrite the text getenv points to. A std::string
    // cannot be built from null, hence the empty text when PATH is unset.
    saved_path_ = path ? path : "";
    std::filesystem::create_directory(folder_.path() / "bin");
    // The system folders stay on PATH because the scripts call cat, grep and sort. The caller's
    // own PATH is left out, so an alarm installed there cannot be run by a test.
    setenv("PATH", ((folder_.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The stream is a temporary that closes at the end of its statement, so the script is complete
  // before anyone runs it. A second call overwrites the first script.
  void install_alarm(const std::string& script, std::filesystem::perms perms) {
    const auto file = folder_.path() / "bin" / kAlarmCommand;
    std::ofstream(file) << script;
    std::filesystem::permissions(file, perms);
  }

  testing::TempFolder folder_;
  std::string saved_path_;
};

// Read permission is needed besides execute, since /bin/sh opens the script to read it.
constexpr auto kExecutable = std::filesystem::perms::owner_all;

const char kSkyLine[] =
    "Sun Sep 09 01:46:40 2001  19:07:24  2452161.57407   -5d  0m  0s   19h  7m 24s";
const char kFrequencyLine[] =
    "Freq: 1420010000 Offset: 127.9961   Power:      4711.25   Carrier: 501";

AlarmDetails details(const char* record_file = "SD-Sep09.TXT", std::uint64_t line = 39) {
  return {kSkyLine, kFrequencyLine, 1420010000.0, 501, 1420012001.6, record_file, line};
}

TEST_F(AlarmTest, RunsTheAlarmFromPathWithoutTheProgramsInputOrFiles) {
  // A descriptor of the program, and keys waiting on its stdin.
  const int program_file = open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, open in the script anyway; only a higher number
  // can show inheritance.
  ASSERT_GE(program_file, 3);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(write(keys[1], "\x1b", 1), 1);
  close(keys[1]);  // so that an alarm reading stdin ends instead of waiting
  const int saved_stdin = dup(STDIN_FILENO);
  // keys[0] stays open beside the new stdin, so the waiting key can be looked for after the runs.
  dup2(keys[0], STDIN_FILENO);

  // $$ is the script's own process number, so /proc/$$/fd lists its descriptors. Only marker.txt
  // is appended to and counts the runs; the other files show the last run.
  install_alarm(
      "#!/bin/sh\n"
      "cat > stdin.txt\n"
      "if [ -e /proc/$$/fd/" +
          std::to_string(program_file) +
          " ]; then echo inherited; else echo closed; fi > fd.txt\n"
          "echo sounded >> marker.txt\n"
          "exit 3\n",
      kExecutable);
  FakeConsole console;
  ShellCommand command(console);
  run_alarm(command, details());
  EXPECT_EQ(command.run(kAlarmCommand, {}), 3);

  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  // Without a key left, a blocking read could wait for as long as some process held the write end.
  fcntl(keys[0], F_SETFL, O_NONBLOCK);
  char key = 0;
  EXPECT_EQ(read(keys[0], &key, 1), 1) << "the alarm took the program's key";
  close(keys[0]);
  close(program_file);

  EXPECT_EQ(folder_.lines("marker.txt"), (std::vector<std::string>{"sounded", "sounded"}));
  EXPECT_EQ(folder_.lines("stdin.txt"), std::vector<std::string>{});
  EXPECT_EQ(folder_.lines("fd.txt"), std::vector<std::string>{"closed"});
  EXPECT_TRUE(console.warnings.empty());
}

TEST_F(AlarmTest, TheDetectionReachesTheAlarmThroughItsEnvironmentOnly) {
  // An inherited variable of the same name is replaced; the program's own stays as it was.
  setenv("VELNARD_RECORD_FILE", "stale", 1);
  install_alarm("#!/bin/sh\necho \"$#\" > args.txt\nenv | grep '^VELNARD_' | sort > env.txt\n",
                kExecutable);
  FakeConsole console;
  ShellCommand command(console);
  run_alarm(command, details());
  EXPECT_EQ(folder_.lines("args.txt"), std::vector<std::string>{"0"});
  // Sorting makes the order predictable. The sky line's fields keep their inner blanks, as in "-5d
  // 0m  0s".
  EXPECT_EQ(folder_.lines("env.txt"), (std::vector<std::string>{
                                          "VELNARD_CARRIER_BIN=501",
                                          "VELNARD_DEC=-5d  0m  0s",
                                          "VELNARD_DIAL_HZ=1420010000",
                                          "VELNARD_FREQUENCY_HZ=1420012001.6",
                                          std::string("VELNARD_FREQUENCY_LINE=") + kFrequencyLine,
                                          "VELNARD_JD=2452161.57407",
                                          "VELNARD_LST=19:07:24",
                                          "VELNARD_RA=19h  7m 24s",
                                          "VELNARD_RECORD_FILE=SD-Sep09.TXT",
                                          "VELNARD_RECORD_LINE=39",
                                          std::string("VELNARD_SKY_LINE=") + kSkyLine,
                                          "VELNARD_TIME=Sun Sep 09 01:46:40 2001",
                                      }));
  EXPECT_STREQ(std::getenv("VELNARD_RECORD_FILE"), "stale");

  // Without a record the record fields are empty, not left over from before.
  run_alarm(command, details(nullptr, 0));
  const std::vector<std::string> env = folder_.lines("env.txt");
  // The match is on the whole line, so a missing variable fails as surely as "stale" or a line
  // number of 0.
  EXPECT_NE(std::find(env.begin(), env.end(), "VELNARD_RECORD_FILE="), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "VELNARD_RECORD_LINE="), env.end());
  unsetenv("VELNARD_RECORD_FILE");

  // A value that would be a command in a shell line stays a value.
  const char* hostile = "Sun Sep 09 01:46:40 2001 $(touch injected) `touch injected` ; touch x";
  AlarmDetails d = details();
  d.sky_line = hostile;
  // Quoted and printed with %s, the variable is neither split nor evaluated by the script itself,
  // so sky.txt shows exactly what arrived.
  install_alarm("#!/bin/sh\nprintf '%s\\n' \"$VELNARD_SKY_LINE\" > sky.txt\n", kExecutable);
  run_alarm(command, d);
  EXPECT_EQ(folder_.lines("sky.txt"), std::vector<std::string>{hostile});
  EXPECT_FALSE(std::filesystem::exists("injected"));
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_TRUE(console.warnings.empty());
}

// An ALARM that cannot run, whatever the cause, is one warning per run, and the
// shell never runs to complain at every detection.
TEST_F(AlarmTest, AnAlarmThatCannotRunIsOneWarningPerRun) {
  struct Case {
    const char* what;
    const char* script;  // null: no ALARM
    std::filesystem::perms perms;
    const char* says;
  };
  for (const Case& c : {
           Case{"no ALARM", nullptr, kExecutable, "is not an executable file in any PATH"},
           Case{"ALARM not executable", "#!/bin/sh\necho sounded > marker.txt\n",
                std::filesystem::perms::owner_read, "is not an executable file in any PATH"},
           Case{"its interpreter missing", "#!/usr/bin/python9\nopen('marker.txt', 'w')\n",
                kExecutable, "cannot run: its interpreter /usr/bin/python9 is not there"},
           Case{"its interpreter not on PATH",
                "#!/usr/bin/env velnard-no-such-shell\necho sounded > marker.txt\n", kExecutable,
                "cannot run: its interpreter velnard-no-such-shell is not in any PATH directory"},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_.path() / "bin" / kAlarmCommand);
    if (c.script) install_alarm(c.script, c.perms);
    FakeConsole console;
    ShellCommand command(console);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
      run_alarm(command, details());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(console.warnings.size(), 1u);
    EXPECT_NE(console.warnings[0].find("velnard: the command ALARM "), std::string::npos)
        << console.warnings[0];
    EXPECT_NE(console.warnings[0].find(c.says), std::string::npos) << console.warnings[0];
    EXPECT_FALSE(std::filesystem::exists("marker.txt"));
  }
}

// Without PATH the shell looks in its own default folders; an ALARM it does not
// find there is still one warning per run, and the shell says nothing.
TEST_F(AlarmTest, WithoutPathTheShellsOwnSearchDecides) {
  unsetenv("PATH");
  FakeConsole console;
  ShellCommand command(console);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    run_alarm(command, details());
  // A command that is found still runs after three failures, and adds no warning to the one
  // counted below.
  EXPECT_EQ(command.run("true", {}), 0);  // found in the shell's default folders
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(console.warnings.size(), 1u);
  EXPECT_NE(console.warnings[0].find("ALARM"), std::string::npos) << console.warnings[0];
}

}  // namespace
}  // namespace velnard
