// The far end of a real pty pair, standing in for a CI-V receiver on the line.
//
// A thread reads what the program writes to the pty, records it, and answers:
// with `echo` every byte comes straight back (the CI-V line is shared), and
// after each complete frame FE FE ... FD the `reply` function may add bytes.
// Without either the peer is a receiver that never answers. make_noise() has it
// put a byte on the line every few milliseconds, so the line is never idle.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velnard::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string hex(const Bytes& bytes) {
  std::string text;
  char pair[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// FE FE E0 <to> FB FD for every frame: the receiver addressed takes the command.
inline Bytes acknowledge(const Bytes& frame, int) {
  return {0xFE, 0xFE, 0xE0, frame.size() > 2 ? frame[2] : std::uint8_t{0}, 0xFB, 0xFD};
}

class PtyPeer {
 public:
  using Reply = std::function<Bytes(const Bytes& frame, int index)>;

  explicit PtyPeer(bool echo = true, Reply reply = acknowledge)
      : echo_(echo), reply_(std::move(reply)) {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close_master();
    if (slave_ >= 0) close(slave_);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // The device the program opens.
  const std::string& path() const { return path_; }
  // The test's own handle on the program's side, e.g. to look at its settings.
  int slave_fd() const { return slave_; }

  // Everything received so far, and the complete frames among it.
  Bytes received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  bool wait_for_frames(std::size_t n, double timeout_s = 10) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                             [&] { return frames_.size() >= n; });
  }
  bool wait_for_bytes(std::size_t n, double timeout_s = 10) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                             [&] { return received_.size() >= n; });
  }

  // Bytes toward the program, as if the receiver sent them.
  void send(const Bytes& bytes) {
    std::lock_guard lock(write_mutex_);
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd pfd{master_, POLLOUT, 0};
        poll(&pfd, 1, 10);
      }
    }
  }

  void make_noise() { noise_ = true; }

  // Hang up: the program's side of the pty goes away.
  void close_master() {
    stop_ = true;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  void serve() {
    Bytes frame;
    while (!stop_) {
      if (noise_) {
        const std::uint8_t byte = 0x55;
        ssize_t ignored = ::write(master_, &byte, 1);  // dropped when the line is full
        (void)ignored;
      }
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, noise_ ? 5 : 10) <= 0) continue;
      std::uint8_t buffer[256];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;  // EIO while no one has the program's side open
      for (ssize_t i = 0; i < n; ++i) {
        std::uint8_t byte = buffer[i];
        {
          std::lock_guard lock(mutex_);
          received_.push_back(byte);
        }
        if (echo_) send({byte});
        if (byte == 0xFE && frame.size() != 1) frame.clear();
        frame.push_back(byte);
        if (byte != 0xFD || frame.size() < 2 || frame[0] != 0xFE || frame[1] != 0xFE) continue;
        int index = 0;
        {
          std::lock_guard lock(mutex_);
          index = static_cast<int>(frames_.size());
          frames_.push_back(hex(frame));
        }
        if (reply_) send(reply_(frame, index));
        frame.clear();
      }
      changed_.notify_all();
    }
  }

  bool echo_;
  Reply reply_;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false}, noise_{false};
  std::thread thread_;
  mutable std::mutex mutex_, write_mutex_;
  mutable std::condition_variable changed_;
  Bytes received_;
  std::vector<std::string> frames_;
};

}  // namespace velnard::testing
