// The program on a real terminal (a pty): every way out puts the terminal back
// as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

enum class Output { file, closed_pipe };

struct TerminalRun {
  int status = -1;  // exit status, or 128 + signal
  bool raw_seen = false;
  bool scanning = false;  // the power log had begun when the test acted
  bool restored = false;  // canonical with echo again after the end
  std::string out, err;
};

// Runs velnard as the session leader on a fresh pty, waits until it has put
// the terminal in raw mode and logged its first channel (the settings have LOG
// POWER), then does `act` to it and waits for its end.
TerminalRun run_on_terminal(const TempFolder& folder, Output output,
                            const std::function<void(pid_t pid, int& master)>& act) {
  TerminalRun result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  const std::string out_path = (folder.path() / ".stdout").string(),
                    err_path = (folder.path() / ".stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    if (output == Output::closed_pipe) {
      dup2(pipe_fds[1], 1);
    } else {
      dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    }
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    close(master);
    close(slave);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (chdir(folder.path().c_str()) != 0) _exit(126);
    const std::string home = "HOME=" + folder.path().string();
    const char* env[] = {"VELNARD_AUDIO=sim",
                         "VELNARD_SCREEN=none",
                         "VELNARD_CLOCK=@1000000000",
                         "TZ=UTC",
                         home.c_str(),
                         "PATH=/usr/bin:/bin",
                         "TERM=xterm",
                         nullptr};
    execle(VELNARD_BINARY, VELNARD_BINARY, static_cast<char*>(nullptr), env);
    _exit(127);
  }
  close(slave);
  close(pipe_fds[1]);
  if (output == Output::closed_pipe) close(pipe_fds[0]);  // a reader that has gone, like head
  termios mode{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ICANON)) {
      result.raw_seen = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Past the banner and into the scan: the first channel is in the power log.
  const std::filesystem::path power_log = folder.path() / "POWRDATA.TXT";
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code missing;
    if (std::filesystem::file_size(power_log, missing) > 0 && !missing) {
      result.scanning = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  act(pid, master);
  int wstatus = 0;
  for (int i = 0; i < 1000 && waitpid(pid, &wstatus, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(pid, &wstatus, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (master >= 0 && tcgetattr(master, &mode) == 0) {
    result.restored = (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
  }
  if (master >= 0) close(master);
  if (output == Output::file) result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

// A key typed on the terminal: Ctrl-\ is SIGQUIT, a lone ESC byte the Escape key.
void type(int master, char key) {
  EXPECT_EQ(write(master, &key, 1), 1);
}

TEST(TerminalRestore, EveryWayOutRestoresTheTerminal) {
  struct Case {
    const char* what;
    Output output;
    std::function<void(pid_t, int&)> act;
    int status;
    bool shut_down;  // through the program's own shutdown ("End VELNARD")
  };
  const Case cases[] = {
      {"SIGTERM", Output::file, [](pid_t pid, int&) { kill(pid, SIGTERM); }, 0, true},
      {"SIGHUP ends the run like SIGTERM", Output::file, [](pid_t pid, int&) { kill(pid, SIGHUP); },
       0, true},
      {"SIGQUIT (Ctrl-\\)", Output::file, [](pid_t, int& master) { type(master, '\x1c'); },
       128 + SIGQUIT, false},
      {"SIGUSR1", Output::file, [](pid_t pid, int&) { kill(pid, SIGUSR1); }, 128 + SIGUSR1, false},
      {"a closed stdout, then Escape", Output::closed_pipe,
       [](pid_t, int& master) { type(master, '\x1b'); }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
    TerminalRun run = run_on_terminal(folder, c.output, c.act);
    EXPECT_TRUE(run.raw_seen);
    EXPECT_TRUE(run.scanning);
    EXPECT_TRUE(run.restored);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.shut_down) {
      EXPECT_NE(run.out.find("End VELNARD\n"), std::string::npos) << run.out;
    }
  }
}

// The terminal closed under the program (its window shut): the run ends
// through its shutdown, as on SIGTERM.
TEST(TerminalRestore, AClosedTerminalEndsTheRunThroughItsShutdown) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
  TerminalRun run = run_on_terminal(folder, Output::file, [](pid_t, int& master) {
    close(master);
    master = -1;
  });
  EXPECT_TRUE(run.raw_seen);
  EXPECT_TRUE(run.scanning);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("End VELNARD\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace velnard::testing
