/*
 * Starts a program with posix_spawn, polls it until it ends, and reports the outcome as a
 * ViewerRun. A run comes back either finished with an exit status or with `error` filled in, not
 * both. Standard error goes to the log file, which last_line_of can read afterwards for a message
 * to show.
 */
#include "web/viewer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace velnard::web {

ViewerRun run_viewer(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log_file, std::chrono::seconds timeout,
                     const std::atomic<bool>& cancel) {
  ViewerRun run;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Client connections and the listening socket are not marked close-on-exec by the HTTP
  // library: none of them may live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The server ignores SIGPIPE and blocks its stop signals for the signal thread; the child
  // starts with neither.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // argv holds pointers into these strings, so the list is filled completely first: a later
  // insertion could move the strings and leave the pointers dangling.
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno, and takes the path as
  // given without searching PATH.
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    run.error = "cannot start " + program.string() + ": " + std::strerror(spawned);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  for (;;) {
    int wstatus = 0;
    // WNOHANG returns 0 while the child runs, which leaves the loop free to look at `cancel` and
    // the deadline between naps of 20 ms.
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      // The loop goes on after SIGKILL until waitpid has collected the child, so no zombie stays
      // behind. The error set at the kill stands, even if the child ended by itself just before.
      if (killed) break;
      if (WIFEXITED(wstatus)) {
        run.finished = true;
        run.status = WEXITSTATUS(wstatus);
      } else {
        run.error =
            program.filename().string() + " ended by signal " + std::to_string(WTERMSIG(wstatus));
      }
      return run;
    }
    // EINTR only means that the wait was interrupted, so it is tried again.
    if (done < 0 && errno != EINTR) {
      run.error = std::string("lost the drawing process: ") + std::strerror(errno);
      return run;
    }
    if (!killed && (cancel.load() || std::chrono::steady_clock::now() > deadline)) {
      run.error = cancel.load() ? "cancelled"
                                : program.filename().string() + " took longer than " +
                                      std::to_string(timeout.count()) + " s and was stopped";
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return run;
}

std::string last_line_of(const std::filesystem::path& log_file) {
  std::ifstream in(log_file);
  std::string line, last;
  while (std::getline(in, line)) {
    // Empty lines are passed over, so a blank line at the end does not hide the message. A log
    // that cannot be opened gives an empty string.
    if (!line.empty()) last = line;
  }
  if (last.size() > 300) last = last.substr(0, 300) + "...";
  return last;
}

}  // namespace velnard::web
