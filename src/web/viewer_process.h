// Runs velnard-view as a child process: its own program file, an argument list fixed by the
// caller (never a shell), no file descriptors of ours but its output, standard error into a
// log file; killed when it overruns its time or when it is cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velnard::web {

struct ViewerRun {
  bool finished = false;  // ran to its end (any exit status)
  int status = -1;        // exit status when finished
  std::string error;      // why it did not finish: not started, timed out, cancelled
};

// `args` without the program name. `cancel` is looked at while it runs.
ViewerRun run_viewer(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log_file, std::chrono::seconds timeout,
                     const std::atomic<bool>& cancel);

// The last line of a log file, for a message (at most 300 characters).
std::string last_line_of(const std::filesystem::path& log_file);

}  // namespace velnard::web
