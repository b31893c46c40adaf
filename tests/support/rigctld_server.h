// A real rigctld (Hamlib's rig daemon) with its dummy rig on a free loopback
// port, which a test can kill and start again on the same port; and rigctl,
// Hamlib's own client, to ask it what the radio is tuned to.
//
// rigctld cannot say which port it took, so the port is chosen here, outside the
// range the system hands out to sockets bound to port 0 and to outgoing
// connections: no other test's server or client takes it while the daemon is
// down, and a client reconnecting to it cannot end up connected to itself.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace velnard::testing {

class RigctldServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/rigctld";
  static bool available() { return access(kProgram, X_OK) == 0; }

  RigctldServer() {
    // Another test may have taken the port in the meantime: the daemon then ends at once.
    for (int tries = 0; tries < 5 && !running_; ++tries) {
      port_ = unused_port();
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
  // A loopback port that is free now and lies outside the system's ephemeral range.
  static int unused_port() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> any(1024, 65535);
    for (;;) {
      const int port = any(random);
      if (port >= low && port <= high) continue;
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (free) return port;
    }
  }

  bool accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  int port_ = -1;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace velnard::testing
