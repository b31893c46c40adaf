#include "platform/backends/host/stdio_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/backends/host/signal_keys.h"

namespace velnard {

namespace {

constexpr auto kStatusInterval = std::chrono::milliseconds(100);

// How wide the live line on screen is, for a process ended at once by a second
// signal: its handler reaches only static storage, and clears the line with
// write() alone.
std::atomic<std::size_t> g_status_width{0};
bool g_restore_registered = false;

void write_all(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t done = write(STDERR_FILENO, text, n);
    if (done <= 0) return;
    text += done;
    n -= static_cast<std::size_t>(done);
  }
}

void end_status_line() {
  static constexpr char kBlanks[] = "                                ";  // 32
  std::size_t left = g_status_width.load();
  if (left == 0) return;
  write_all("\r", 1);
  while (left > 0) {
    const std::size_t n = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
    write_all(kBlanks, n);
    left -= n;
  }
  write_all("\r", 1);
}

// Columns the live line may take: one less than the terminal's, so that the
// cursor never reaches the last column and wraps.
std::size_t status_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return 79;
  return size.ws_col - 1u;
}

}  // namespace

StdioConsole::StdioConsole(std::optional<bool> terminal, WallClock wall_clock)
    : terminal_(terminal ? *terminal : isatty(STDERR_FILENO) == 1),
      wall_clock_(std::move(wall_clock)) {}

void StdioConsole::print(std::string_view text) {
  erase();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdioConsole::warn(std::string_view line) {
  erase();
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

bool StdioConsole::status_wanted() {
  return terminal_ && (!status_shown_ || wall_clock_() - *status_shown_ >= kStatusInterval);
}

void StdioConsole::show_status(std::string_view line) {
  if (!terminal_) return;
  status_shown_ = wall_clock_();
  status_ = line;
  draw();
}

void StdioConsole::show_replay_progress(std::string_view line) {
  if (!terminal_) return;
  replay_ = line;
  draw();
}

void StdioConsole::draw() {
  if (!g_restore_registered) {
    SignalKeys::add_emergency_restore(end_status_line);
    g_restore_registered = true;
  }
  // One line: the scan's own status, the replay's progress folded in after it.
  std::string line = status_;
  if (!replay_.empty() && !status_.empty()) line += ", ";
  line += replay_;
  if (const std::size_t columns = status_columns(); line.size() > columns) line.resize(columns);
  std::fflush(stdout);
  // Blanks over what is left of a longer line before.
  const std::size_t blanks = status_width_ > line.size() ? status_width_ - line.size() : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(blanks), "");
  std::fflush(stderr);
  status_width_ = line.size();
  g_status_width.store(status_width_);
}

void StdioConsole::erase() {
  if (status_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(status_width_), "");
  std::fflush(stderr);
  status_width_ = 0;
  g_status_width.store(0);
}

void StdioConsole::clear_status() {
  erase();
  replay_.clear();
  status_.clear();
}

void StdioConsole::flush() {
  std::fflush(stdout);
}

}  // namespace velnard
