// Runs the built velnard binary as a user would, in a folder with a given environment.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velnard::testing {

struct ProgramRun {
  int status = -1;       // exit status, or 128 + signal
  std::string out, err;  // standard output and error
  double wall_s = 0;
  std::vector<double> signalled_at_s;  // when each of `signals` was sent
};

struct ProgramOptions {
  std::filesystem::path folder;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to a minimal environment
  std::string stdin_text;                  // fed through a pipe, then closed
  double timeout_s = 120;
  // Signals to send, each after the given number of seconds of wall time: from the start,
  // or from the first moment `signals_from` held (it is asked about every 5 ms), so that
  // a signal finds the program where it is meant to however slowly the machine runs it.
  // A signal also waits until the program has taken the one before: the kernel holds one
  // pending signal of a kind, and two sent while the program was not running would reach
  // it as one.
  std::vector<std::pair<double, int>> signals;
  std::function<bool()> signals_from;
  bool keep_stdin_open = false;  // hold the pipe open (no end of input) until the end
  // Called about every 50 ms while the program runs; returning true sends it SIGTERM once.
  std::function<bool(pid_t pid, double elapsed_s)> watch;
  double watch_interval_s = 0.05;
  // Above 0: stderr is a pseudo-terminal this many columns wide, and `err` what
  // it showed (written to .stderr in the folder as it comes, for `watch`).
  int stderr_terminal_columns = 0;
};

// The program on the simulated station, run in `folder`: the simulated sky heard
// through the simulated receiver on COM1, a virtual clock from 2001-09-09
// 01:46:40 UTC, no screen. Each test changes what it is about.
inline ProgramOptions simulated_station(const std::filesystem::path& folder) {
  ProgramOptions options;
  options.folder = folder;
  options.env = {{"VELNARD_AUDIO", "sim"},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_CLOCK", "@1000000000"},
                 {"VELNARD_SCREEN", "none"}};
  options.timeout_s = 60;
  return options;
}

// Moves what the pty master holds into `text` and the file; false once no one holds the
// terminal's other side.
inline bool drain_terminal(int master, std::string& text, int file) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      ssize_t ignored = write(file, buffer, static_cast<std::size_t>(n));
      (void)ignored;
      continue;
    }
    return n < 0 && errno == EAGAIN;
  }
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the running program has written `text` to its standard output, or to its
// standard error, yet.
inline bool has_printed(const std::filesystem::path& folder, const std::string& text) {
  return slurp(folder / ".stdout").find(text) != std::string::npos;
}
inline bool has_told(const std::filesystem::path& folder, const std::string& text) {
  return slurp(folder / ".stderr").find(text) != std::string::npos;
}

// The Julian date of the last whole entry of a growing power log, 0 before the first: how
// far a run on the virtual clock has got.
inline double last_logged_jd(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  std::streamoff size = in.tellg();
  std::streamoff from = size > 400 ? size - 400 : 0;
  in.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  double jd = 0;
  for (std::size_t at = 0; (at = tail.find('\n', at)) != std::string::npos; ++at) {
    std::size_t start = at + 1;
    if (start + 49 <= tail.size() && tail.compare(start + 24, 2, "  ") == 0 &&
        tail[start + 28] == ':') {
      jd = std::atof(tail.substr(start + 35, 14).c_str());
    }
  }
  return jd;
}

// Whether `signal` is sent to `pid` and not yet taken (handled, or waited for and received).
inline bool signal_pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      if (mask & (1ull << (signal - 1))) return true;
    }
  }
  return false;
}

inline ProgramRun run_program(const ProgramOptions& options,
                              const std::string& binary = VELNARD_BINARY) {
  std::filesystem::path out_file = options.folder / ".stdout",
                        err_file = options.folder / ".stderr";
  int input[2];
  if (pipe(input) != 0) return {};
  int master = -1, slave = -1;
  if (options.stderr_terminal_columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(options.stderr_terminal_columns);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    if (slave >= 0) {
      close(master);
      setsid();  // the pty is no controlling terminal of the test's session
      dup2(slave, 2);
    } else {
      dup2(err, 2);
    }
    if (chdir(options.folder.c_str()) != 0) _exit(126);
    std::map<std::string, std::string> vars = {{"PATH", getenv("PATH") ? getenv("PATH") : ""},
                                               {"TZ", "UTC"},
                                               {"HOME", options.folder.string()}};
    // A sanitizer build's settings go on to the program it runs.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = getenv(name)) vars[name] = value;
    }
    for (const auto& [name, value] : options.env)
      vars[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : vars)
      env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {binary};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  std::string terminal_text;
  int terminal_file = -1;
  if (slave >= 0) {
    close(slave);
    terminal_file = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!options.stdin_text.empty()) {
    ssize_t ignored = write(input[1], options.stdin_text.data(), options.stdin_text.size());
    (void)ignored;
  }
  if (!options.keep_stdin_open) close(input[1]);
  ProgramRun run;
  std::size_t next_signal = 0;
  double signals_start = -1;  // when the signals' times begin
  double next_watch = 0;
  bool stopped = false;
  int wstatus = 0;
  for (;;) {
    if (master >= 0) drain_terminal(master, terminal_text, terminal_file);
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done == pid) {
      run.wall_s = elapsed;
      break;
    }
    if (signals_start < 0 && (!options.signals_from || options.signals_from()))
      signals_start = elapsed;
    if (signals_start >= 0 && next_signal < options.signals.size() &&
        elapsed - signals_start >= options.signals[next_signal].first &&
        (next_signal == 0 || !signal_pending(pid, options.signals[next_signal - 1].second))) {
      kill(pid, options.signals[next_signal++].second);
      run.signalled_at_s.push_back(elapsed);
    }
    if (options.watch && !stopped && elapsed >= next_watch) {
      next_watch = elapsed + options.watch_interval_s;
      if (options.watch(pid, elapsed)) {
        kill(pid, SIGTERM);
        stopped = true;
      }
    }
    if (elapsed > options.timeout_s) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      run.wall_s = elapsed;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (options.keep_stdin_open) close(input[1]);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = slurp(out_file);
  run.err = slurp(err_file);
  if (master >= 0) {
    drain_terminal(master, terminal_text, terminal_file);  // what the program left in it
    run.err = terminal_text;
    close(master);
    close(terminal_file);
  }
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  return run;
}

}  // namespace velnard::testing
