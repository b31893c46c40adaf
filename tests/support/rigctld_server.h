// A real rigctld (Hamlib's rig daemon) with its dummy rig on a free loopback
// port, which a test can kill and start again on the same port; and rigctl,
// Hamlib's own client, to ask it what the radio is tuned to.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/loopback_port.h"

namespace velnard::testing {

class RigctldServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/rigctld";
  static bool available() { return access(kProgram, X_OK) == 0; }

  RigctldServer() {
    // Another test may have taken the port in the meantime: the daemon then ends at once.
    for (int tries = 0; tries < 5 && !running_; ++tries) {
      port_ = free_loopback_port();
      running_ = start();
    }
  }
  ~RigctldServer() { kill_now(); }
  RigctldServer(const RigctldServer&) = delete;
  RigctldServer& operator=(const RigctldServer&) = delete;

  bool running() const { return running_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Starts the daemon and waits until it takes connections; false if it does not, or
  // ends (when it could not have the port).
  bool start() {
    kill_now();
    const std::string port = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(kProgram, kProgram, "-m", "1", "-T", "127.0.0.1", "-t", port.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return running_ = false;
      }
      if (accepts()) return running_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return running_ = false;
  }

  // As a crash would: the connections drop without a word.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    running_ = false;
  }

  // The frequency the daemon's radio is tuned to, asked with `rigctl -m 2 ... f`.
  std::optional<double> frequency_hz() const {
    const std::string command = "rigctl -m 2 -r " + address() + " f 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[64] = "";
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!read || status != 0) return std::nullopt;
    char* end = nullptr;
    const double hz = std::strtod(line, &end);
    if (end == line) return std::nullopt;
    return hz;
  }

 private:
  bool accepts() const { return loopback_accepts(port_); }

  int port_ = -1;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace velnard::testing
