#include "platform/backends/host/stdin_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/backends/host/signal_keys.h"

namespace velnard {

namespace {

constexpr auto kTerminalLookInterval = std::chrono::milliseconds(2);
constexpr int kMostSkippedLooks = 32;

// Saved for the signal handlers, which cannot reach the object.
termios g_saved{};
termios g_raw{};
int g_fd = -1;
bool g_active = false;

void restore_terminal() {
  if (g_active) tcsetattr(g_fd, TCSANOW, &g_saved);
}

void on_suspend(int);

void on_continue(int) {
  if (!g_active) return;
  tcsetattr(g_fd, TCSANOW, &g_raw);
  signal(SIGTSTP, on_suspend);
}

void on_suspend(int) {
  restore_terminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

}  // namespace

StdinKeys::StdinKeys(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {
  if (fd_ >= 0 && isatty(fd_) && tcgetattr(fd_, &g_saved) == 0) {
    terminal_ = true;
    g_fd = fd_;
    g_raw = g_saved;
    g_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    g_raw.c_cc[VMIN] = 0;
    g_raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &g_raw) == 0) {
      g_active = true;
      std::atexit(restore_terminal);
      SignalKeys::add_emergency_restore(restore_terminal);
      signal(SIGTSTP, on_suspend);
      signal(SIGCONT, on_continue);
    }
  }
}

StdinKeys::~StdinKeys() {
  if (terminal_ && g_active) {
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    restore_terminal();
    g_active = false;
  }
  if (owns_fd_ && fd_ >= 0) close(fd_);
}

void StdinKeys::read_available() {
  if (at_end_ || fd_ < 0) return;
  // A replay on the virtual clock asks for keys some 100,000 times a second,
  // and each look at a terminal is a system call: it is looked at no more
  // often than a typed key needs. Every so many asks look anyway, so that a
  // burst of work shorter than the interval, after which the program may wait
  // on its audio stream, still sees a key typed before it.
  if (terminal_) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_look_ && ++skipped_looks_ < kMostSkippedLooks) return;
    next_look_ = now + kTerminalLookInterval;
    skipped_looks_ = 0;
  }
  pollfd pfd{fd_, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP))) return;
  unsigned char bytes[64];
  ssize_t n = read(fd_, bytes, sizeof bytes);
  if (n <= 0) {
    // End of a pipe or file; a terminal read of 0 is merely "nothing typed".
    if (!terminal_ || n < 0) at_end_ = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (terminal_ && bytes[i] == kEscapeKey && i + 1 < n &&
        (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
      // A cursor or function key: ESC [ ... final byte, or ESC O x.
      bool csi = bytes[i + 1] == '[';
      i += 2;
      if (csi) {
        while (i < n && (bytes[i] < 0x40 || bytes[i] > 0x7E))
          ++i;
      }
      keys_.push_back(kOtherKey);
      continue;
    }
    keys_.push_back(bytes[i]);
  }
}

int StdinKeys::poll_key() {
  if (keys_.empty()) read_available();
  if (keys_.empty()) return -1;
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace velnard
