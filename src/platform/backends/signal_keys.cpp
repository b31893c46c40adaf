/*
 * Counts SIGINT and SIGTERM arrivals in one handler and turns the first into an Escape, which
 * poll_key() returns once. The count is not reset, so a second signal ends the process even long
 * after the first was delivered.
 */
#include "platform/backends/signal_keys.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace velnard {

namespace {

// A signal handler reaches only static storage: these are the one exception to
// the rule that the PC object owns all state.
std::atomic<int> g_signals{0};
std::atomic<int> g_delivered{0};
void (*g_restores[4])() = {};
std::atomic<int> g_restore_count{0};
struct sigaction g_old_int {
}, g_old_term{};

void on_signal(int signal_number) {
  if (g_signals.fetch_add(1) >= 1) {
    for (int i = 0; i < g_restore_count.load(); ++i)
      g_restores[i]();
    static const char kMessage[] = "velnard: stopped at once by a second signal\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    // _exit() skips destructors and stdio buffers, which a handler must not touch; SIGINT (2)
    // gives status 130.
    _exit(128 + signal_number);
  }
}

}  // namespace

SignalKeys::SignalKeys() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &g_old_int);
  sigaction(SIGTERM, &action, &g_old_term);
}

SignalKeys::~SignalKeys() {
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
}

int SignalKeys::poll_key() {
  if (g_signals.load() > g_delivered.load()) {
    g_delivered.store(g_signals.load());
    return kEscapeKey;
  }
  return -1;
}

void SignalKeys::add_emergency_restore(void (*restore)()) {
  int slot = g_restore_count.load();
  if (slot < 4) {
    // The slot is filled before the count is raised, so a signal in between does not call a null
    // pointer.
    g_restores[slot] = restore;
    g_restore_count.store(slot + 1);
  }
}

}  // namespace velnard
