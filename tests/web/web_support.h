// What the web tests share: a finished demo night, a scan running in the background,
// velnard-web itself on a free loopback port, and requests written byte for byte.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/demo_scan.h"
#include "support/run_program.h"

namespace velnard::web::testing {

namespace fs = std::filesystem;
using velnard::testing::demo_scan;
using velnard::testing::ProgramOptions;
using velnard::testing::ProgramRun;
using velnard::testing::run_program;
using velnard::testing::slurp;

inline fs::path fresh_folder(const std::string& what) {
  std::string pattern = (fs::temp_directory_path() / ("velnard-" + what + "-XXXXXX")).string();
  return mkdtemp(pattern.data());
}

// A folder where the demo night was scanned to its end: SD-Dec23.TXT, POWRDATA.TXT, page.png.
// Made once per test program; copy it before changing anything.
inline const fs::path& demo_night() {
  static const struct Night {
    fs::path folder = fresh_folder("night");
    Night() {
      const ProgramRun run = run_program(demo_scan(folder));
      if (run.status != 0) throw std::runtime_error("the demo scan failed: " + run.err);
    }
    ~Night() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } night;
  return night.folder;
}

inline void copy_folder(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The demo scan with REPEAT, passes on end until stop(): it keeps appending records and
// power-log entries and replacing page.png about once a second.
class BackgroundScan {
 public:
  explicit BackgroundScan(const fs::path& folder) {
    ProgramOptions options = demo_scan(folder, "REPEAT\n");
    options.timeout_s = 600;
    options.watch = [this](pid_t, double) { return stop_.load(); };
    thread_ = std::thread([this, options] { run_ = run_program(options); });
  }
  ~BackgroundScan() { stop(); }
  const ProgramRun& stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return run_;
  }

 private:
  std::atomic<bool> stop_{false};
  ProgramRun run_;
  std::thread thread_;
};

// velnard-web over `folder`, on a free loopback port (or `listen`), with its own cache
// folder. `ready()` is false when it refused to start; `output()` then says why.
class WebProcess {
 public:
  explicit WebProcess(const fs::path& folder, std::vector<std::string> args = {},
                      std::map<std::string, std::string> env = {},
                      const std::string& listen = "127.0.0.1:0")
      : cache_(fresh_folder("web-cache")) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> argv_text = {VELNARD_WEB_BINARY, folder.string(),
                                          "--listen",         listen,
                                          "--cache",          (cache_ / "cache").string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Everything the child needs is made before the fork: other threads may be running.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    for (const auto& [name, value] : env)
      vars[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars)
      env_text.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // The first line names the port, or says why it did not start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t newline = output_.find('\n');
      if (newline != std::string::npos && output_.find("serving ") != std::string::npos) {
        const std::size_t colon = output_.rfind(':', output_.find('/', output_.find("//") + 2));
        port_ = std::atoi(output_.c_str() + colon + 1);
        return;
      }
      if (read_some(200) < 0) break;  // ended
    }
  }
  ~WebProcess() {
    stop();
    std::error_code ec;
    fs::remove_all(cache_, ec);
  }
  WebProcess(const WebProcess&) = delete;
  WebProcess& operator=(const WebProcess&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  fs::path cache() const { return cache_ / "cache"; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Everything it printed so far (waiting for more up to `ms`).
  const std::string& output(int ms = 0) {
    while (read_some(ms) > 0) {
    }
    return output_;
  }
  // Stops it with SIGTERM; its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    output(0);
    close(out_);
    pid_ = -1;
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return status_;
  }
  // Its open file descriptors.
  std::size_t open_files() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"))
      ++n;
    return n;
  }

 private:
  // 1: read some, 0: nothing within `ms`, -1: the output ended.
  int read_some(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return 0;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return -1;
    output_.append(buffer, static_cast<std::size_t>(n));
    return 1;
  }

  fs::path cache_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = -1;
  int status_ = -1;
  std::string output_;
};

// A TCP connection to 127.0.0.1:port, from another loopback address when `from` names one
// (as if from another machine: 127.0.0.2, 127.0.1.7).
inline int connect_to(int port, const char* from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes, `limit` bytes have come or nothing came for `ms`.
inline std::string read_reply(int fd, std::size_t limit = 1 << 26, int ms = 5000) {
  std::string reply;
  char buffer[65536];
  pollfd p{fd, POLLIN, 0};
  while (reply.size() < limit && poll(&p, 1, ms) > 0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

// Sends `request` as it stands and returns the whole reply.
inline std::string raw_request(int port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  const ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = sent == static_cast<ssize_t>(request.size()) ? read_reply(fd) : "";
  close(fd);
  return reply;
}

inline int status_of(const std::string& reply) {
  return reply.size() > 12 && reply.starts_with("HTTP/1.") ? std::atoi(reply.c_str() + 9) : -1;
}

inline std::string get(int port, const std::string& target, const std::string& headers = "") {
  return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                               "Connection: close\r\n\r\n");
}

inline std::string body_of(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace velnard::web::testing
