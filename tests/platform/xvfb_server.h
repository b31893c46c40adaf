// A private Xvfb X server for window tests, with its screen kept as an XWD
// file (-fbdir) so a test can look at what the server really shows.
#pragma once

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velnard::testing {

class XvfbServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/Xvfb";
  static bool available() { return access(kProgram, X_OK) == 0; }

  // Starts the server on a free display with a screen of width x height x 24.
  XvfbServer(int width, int height) {
    char pattern[] = "/tmp/velnard_xvfb_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd_text = std::to_string(pipe_fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(pipe_fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(kProgram, kProgram, "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
            "-fbdir", folder_.c_str(), "-nolisten", "tcp", "-br", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    while (poll(&ready, 1, 10000) == 1) {
      char c;
      if (read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(pipe_fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
      unlink((folder_ + "/Xvfb_screen0").c_str());
      rmdir(folder_.c_str());
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", empty when the server did not come up.
  const std::string& display() const { return display_; }
  // The server's process, to freeze (SIGSTOP) or kill; -1 when none was started.
  pid_t pid() const { return pid_; }

  // Freezes the server (SIGSTOP) while it waits for its clients, every request it has
  // read answered: a client then waits on it only with its next request unread (see
  // unread_bytes()). Frozen at work instead, it may hold a client's request read and
  // unanswered, which would leave that client waiting with nothing unread; then it is let
  // go on (SIGCONT) and the answer is false: freeze it again a moment later.
  bool freeze_while_idle() const {
    if (kill(pid_, SIGSTOP) != 0) return false;
    // It stops when it next runs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state() != 'T' && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (state() == 'T' && in_wait_call()) return true;
    kill(pid_, SIGCONT);
    return false;
  }

  // The screen as 0xRRGGBB values, row by row; empty when it cannot be read.
  std::vector<std::uint32_t> screenshot(int& width, int& height) const {
    std::vector<std::uint32_t> pixels;
    const int fd = open((folder_ + "/Xvfb_screen0").c_str(), O_RDONLY);
    if (fd < 0) return pixels;
    struct stat status {};
    fstat(fd, &status);
    std::vector<std::uint8_t> file(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < file.size()) {
      const ssize_t n = read(fd, file.data() + got, file.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    // XWD header: 25 big-endian 32-bit fields.
    auto field = [&](int i) {
      const std::uint8_t* p = &file[4 * i];
      return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    if (got < 100 || field(1) != 7 || field(11) != 32 || field(7) != 0) return pixels;
    width = static_cast<int>(field(4));
    height = static_cast<int>(field(5));
    const std::size_t line = field(12), start = field(0) + 12 * field(19);
    if (start + line * height > got) return pixels;
    pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = &file[start + y * line + 4 * x];
        pixels[y * width + x] = (p[2] << 16 | p[1] << 8 | p[0]) & 0xffffff;
      }
    }
    return pixels;
  }

  // Bytes its clients have sent that it has not read yet (from the kernel's socket
  // diagnostics): while it is stopped, a client that has drawn on it left its requests
  // here and waits for the answer.
  std::size_t unread_bytes() const {
    std::set<unsigned long> sockets;  // its ends of its connections
    std::error_code missing;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", missing)) {
      char target[64];
      const ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1) sockets.insert(inode);
    }
    const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return 0;
    struct {
      nlmsghdr header;
      unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_RQLEN;
    std::size_t unread = 0;
    bool done = send(diag, &ask, sizeof ask, 0) != sizeof ask;
    while (!done) {
      alignas(nlmsghdr) char answer[32768];
      ssize_t received = recv(diag, answer, sizeof answer, 0);
      if (received <= 0) break;
      int left = static_cast<int>(received);
      for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, left);
           header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        auto* entry = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
        // A listening socket's queue holds connections, not bytes.
        if (!sockets.contains(entry->udiag_ino) || entry->udiag_state == TCP_LISTEN) continue;
        int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *entry));
        for (auto* attribute = reinterpret_cast<rtattr*>(entry + 1); RTA_OK(attribute, attributes);
             attribute = RTA_NEXT(attribute, attributes)) {
          if (attribute->rta_type == UNIX_DIAG_RQLEN)
            unread += static_cast<unix_diag_rqlen*>(RTA_DATA(attribute))->udiag_rqueue;
        }
      }
    }
    close(diag);
    return unread;
  }

 private:
  // The process's state letter from /proc: 'S' sleeping, 'R' running, 'T' stopped ...
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
  }

  // Whether the (stopped) server is inside the call in which it waits for its clients.
  bool in_wait_call() const {
    std::ifstream syscall_file("/proc/" + std::to_string(pid_) + "/syscall");
    long call = -1;
    // "-1 ..." when it was stopped at work, outside any call.
    if (!(syscall_file >> call)) return false;
    for (const long wait : {
#ifdef SYS_epoll_wait
             static_cast<long>(SYS_epoll_wait),
#endif
#ifdef SYS_poll
             static_cast<long>(SYS_poll),
#endif
#ifdef SYS_select
             static_cast<long>(SYS_select),
#endif
             static_cast<long>(SYS_epoll_pwait), static_cast<long>(SYS_ppoll),
             static_cast<long>(SYS_pselect6)}) {
      if (call == wait) return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  std::string folder_;
  std::string display_;
};

}  // namespace velnard::testing
