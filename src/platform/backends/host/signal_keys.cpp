#include "platform/backends/host/signal_keys.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>

namespace velnard {

namespace {

constexpr int kEscapeSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int kEndingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT,
                                  SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGSYS};

// A signal handler reaches only static storage: these are the one exception to
// the rule that the PC object owns all state.
std::atomic<int> g_signals{0};
std::atomic<int> g_delivered{0};
void (*g_restores[4])() = {};
std::atomic<int> g_restore_count{0};
std::atomic<pid_t> g_command_group{0};
std::atomic<bool> g_command_signalled{false};
struct sigaction g_old[NSIG];

bool is_fault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL;
}

void run_restores() {
  for (int i = 0; i < g_restore_count.load(); ++i)
    g_restores[i]();
}

void on_escape_signal(int signal_number) {
  if (g_signals.fetch_add(1) >= 1) {
    run_restores();
    SignalKeys::kill_command_group();
    static const char kMessage[] = "velnard: stopped at once by a second signal\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(128 + signal_number);
  }
  if (const pid_t group = g_command_group.load(); group > 0) {
    g_command_signalled.store(true);
    kill(-group, signal_number);
  }
}

void on_ending_signal(int signal_number, siginfo_t* info, void*) {
  run_restores();
  SignalKeys::kill_command_group();
  sigaction(signal_number, &g_old[signal_number], nullptr);
  // A fault comes back by itself when its instruction runs again; a signal that
  // was sent is sent again, and takes its course once this handler returns.
  if (!is_fault(signal_number) || info == nullptr || info->si_code <= 0) raise(signal_number);
}

// A signal that whoever started the run had ignored (nohup, a shell's background job) is
// left ignored: the run was meant to outlive the terminal's hang-up or a Ctrl-C there. A
// fault cannot be ignored, and is always caught.
void take_over(int signal_number, const struct sigaction& action) {
  sigaction(signal_number, nullptr, &g_old[signal_number]);
  const bool ignored =
      !(g_old[signal_number].sa_flags & SA_SIGINFO) && g_old[signal_number].sa_handler == SIG_IGN;
  if (ignored && !is_fault(signal_number) && signal_number != SIGABRT) return;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

SignalKeys::SignalKeys() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_escape_signal;
  for (int signal_number : kEscapeSignals)
    take_over(signal_number, action);
  action.sa_handler = SIG_IGN;
  for (int signal_number : kIgnoredSignals)
    sigaction(signal_number, &action, &g_old[signal_number]);
  action.sa_sigaction = on_ending_signal;
  action.sa_flags = SA_SIGINFO;
  for (int signal_number : kEndingSignals)
    take_over(signal_number, action);
}

SignalKeys::~SignalKeys() {
  for (int signal_number : kEscapeSignals)
    sigaction(signal_number, &g_old[signal_number], nullptr);
  for (int signal_number : kIgnoredSignals)
    sigaction(signal_number, &g_old[signal_number], nullptr);
  for (int signal_number : kEndingSignals)
    sigaction(signal_number, &g_old[signal_number], nullptr);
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
    g_restores[slot] = restore;
    g_restore_count.store(slot + 1);
  }
}

void SignalKeys::set_command_group(pid_t group) {
  g_command_signalled.store(false);
  g_command_group.store(group);
}

bool SignalKeys::command_group_signalled() {
  return g_command_signalled.load();
}

void SignalKeys::kill_command_group() {
  const pid_t group = g_command_group.load();
  if (group > 0) kill(-group, SIGKILL);
}

void SignalKeys::end_command_group() {
  const pid_t group = g_command_group.load();
  if (group <= 0) return;
  kill(-group, SIGTERM);
  kill(-group, SIGCONT);
  for (int i = 0; i < 20 && kill(-group, 0) == 0; ++i) {
    waitpid(group, nullptr, WNOHANG);  // its shell, our child, is gone once reaped
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  kill(-group, SIGKILL);
}

}  // namespace velnard
