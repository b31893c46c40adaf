#include "platform/backends/stdio_console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/backends/signal_keys.h"

namespace velnard {

namespace {

// Whether a status line is on screen, for a process ended at once by a second
// signal: its handler reaches only static storage.
std::atomic<bool> g_status_shown{false};
bool g_restore_registered = false;

void end_status_line() {
  if (!g_status_shown.load()) return;
  ssize_t ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
}

}  // namespace

void StdioConsole::print(std::string_view text) {
  clear_status();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdioConsole::warn(std::string_view line) {
  clear_status();
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void StdioConsole::show_status(std::string_view line) {
  if (!g_restore_registered) {
    SignalKeys::add_emergency_restore(end_status_line);
    g_restore_registered = true;
  }
  std::fflush(stdout);
  // Blanks over what is left of a longer line before.
  const std::size_t blanks = status_width_ > line.size() ? status_width_ - line.size() : 0;
  std::fprintf(stderr, "\r%.*s%*s", static_cast<int>(line.size()), line.data(),
               static_cast<int>(blanks), "");
  std::fflush(stderr);
  status_width_ = line.size();
  g_status_shown.store(true);
}

void StdioConsole::clear_status() {
  if (status_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(status_width_), "");
  std::fflush(stderr);
  status_width_ = 0;
  g_status_shown.store(false);
}

void StdioConsole::flush() {
  std::fflush(stdout);
}

}  // namespace velnard
