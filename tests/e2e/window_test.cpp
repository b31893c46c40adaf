// The whole program showing its page in a window on a private Xvfb: the X
// server frozen or killed under it stops the window only, never the scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include "platform/xvfb_server.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

std::size_t power_log_lines(const TempFolder& folder) {
  const std::string log = slurp(folder.path() / "POWRDATA.TXT");
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

// How a scan in a window went when its X server changed under it.
struct WindowRun {
  testing::ProgramRun run;
  bool met = false;            // the program met the change
  bool went_on = false;        // and its power log went on growing after that
  double terminated_at_s = 0;  // when it was then sent SIGTERM
};

// Runs a repeating scan in a window, does `to_server` to the X server once the
// power log has begun (again, a moment later, while it answers false), waits until
// `met` says the program has met the change, and then until the log has grown by 100
// lines more; then ends the run with SIGTERM, the server still as `to_server` left it.
WindowRun scan_through(const TempFolder& folder, XvfbServer& server,
                       const std::function<bool()>& to_server, const std::function<bool()>& met) {
  folder.write("VELNARD.CFG", "REPEAT\nLOG POWER\n");
  ProgramOptions options;
  options.folder = folder.path();
  options.env = {{"VELNARD_AUDIO", "sim"},
                 {"VELNARD_SCREEN", "window"},
                 {"VELNARD_CLOCK", "@1000000000"},
                 {"DISPLAY", server.display()}};
  options.keep_stdin_open = true;
  // Only for a run that goes wrong: each step waits for what it stands for.
  options.timeout_s = 90;
  enum { starting, acted, meeting, ending } stage = starting;
  std::size_t lines_then = 0;
  WindowRun result;
  options.watch = [&](pid_t, double elapsed_s) {
    const std::size_t lines = power_log_lines(folder);
    if (stage == starting && lines > 0) {
      if (to_server()) stage = acted;
    } else if (stage == acted && met()) {
      result.met = true;
      lines_then = power_log_lines(folder);
      stage = meeting;
    } else if (stage == meeting && lines > lines_then + 100) {
      result.went_on = true;
      stage = ending;
      result.terminated_at_s = elapsed_s;
      return true;  // SIGTERM
    }
    return false;
  };
  result.run = run_program(options);
  return result;
}

TEST(Window, AFrozenXServerStopsTheWindowNotTheScan) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  TempFolder folder;
  XvfbServer server(800, 600);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // The window's next frame stays unread at the stopped server: from then on its
  // thread waits on the server for good.
  const auto [run, met, went_on, terminated_at_s] = scan_through(
      folder, server, [&] { return server.freeze_while_idle(); },
      [&] { return server.unread_bytes() > 0; });
  kill(server.pid(), SIGCONT);
  EXPECT_TRUE(met) << "the window sent nothing to the stopped X server";
  EXPECT_TRUE(went_on) << "the power log stood still while the X server was stopped";
  EXPECT_EQ(run.status, 0) << run.err;  // it ends, though its window cannot close
  EXPECT_NE(run.out.find("End VELNARD\n"), std::string::npos) << run.out;
  EXPECT_LT(run.wall_s - terminated_at_s, 10.0) << "the end waited on the window";
}

TEST(Window, AKilledXServerIsOneWarningAndTheScanGoesOn) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  TempFolder folder;
  XvfbServer server(800, 600);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const auto [run, met, went_on, terminated_at_s] = scan_through(
      folder, server,
      [&] {
        kill(server.pid(), SIGKILL);
        waitpid(server.pid(), nullptr, 0);
        return true;
      },
      [&] { return has_told(folder.path(), "the display of the window went away"); });
  EXPECT_TRUE(met) << "no word of the display that went away";
  EXPECT_TRUE(went_on) << "the scan stopped with the X server";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("End VELNARD\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "velnard: the display of the window went away; the scan goes on\n");
}

}  // namespace
}  // namespace velnard::testing
