#include "web/bounded_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace velnard::web {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Whether `fd` becomes ready for `events` within `ms`.
bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, ms);
    if (n >= 0) return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (errno != EINTR) return false;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  char host[NI_MAXHOST], service[NI_MAXSERV];
  if (got != 0 || getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host,
                              service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    ip.clear();
    port = -1;
    return;
  }
  ip = host;
  port = std::atoi(service);
}

}  // namespace

// The task queue the library hands each accepted connection to: a fixed set of worker
// threads and a bounded line. A connection that finds every worker and every place in the
// line taken is handed back at once, on the accepting thread, and turned away there. A
// connection in the line that a free worker has not yet taken counts as served, not as
// waiting: however slowly the worker wakes, a burst of clients is held to the same limits.
class BoundedServer::Workers : public httplib::TaskQueue {
 public:
  Workers(const ServerLimits& limits, std::atomic<std::size_t>& waiting)
      : limit_(limits.workers + limits.waiting), waiting_(waiting) {
    for (std::size_t i = 0; i < limits.workers; ++i)
      threads_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() + busy_ < limit_) {
        jobs_.push_back(std::move(job));
        ++waiting_;
        ready_.notify_one();
        return;
      }
    }
    job();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        --waiting_;
        ++busy_;
      }
      job();
      std::lock_guard lock(mutex_);
      --busy_;
    }
  }

  const std::size_t limit_;  // connections served and waiting
  std::size_t busy_ = 0;     // workers serving one
  std::atomic<std::size_t>& waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// One client connection as the library reads and writes it, read through a buffer that
// lasts from request to request, and counted against the request's limits.
class BoundedServer::Connection final : public httplib::Stream {
 public:
  Connection(int fd, const ServerLimits& limits) : fd_(fd), limits_(limits) {}

  // Waits for the first byte of the next request; gives up after `ms`, or as soon as
  // `give_up` says so (it is asked every 100 ms).
  template <typename GiveUp>
  bool await_request(std::chrono::milliseconds ms, GiveUp give_up) {
    if (offset_ < filled_) return true;
    const auto deadline = Clock::now() + ms;
    while (!give_up()) {
      const int left = milliseconds_until(deadline);
      if (wait_for(fd_, POLLIN, std::min(left, 100))) return true;
      if (left == 0) return false;
    }
    return false;
  }

  void begin_request() {
    request_read_ = 0;
    status_ = 0;
    deadline_ = Clock::now() + limits_.request_deadline;
  }

  // The status of the response being written, from its status line; 0 before it.
  int status() const { return status_; }

  bool is_readable() const override {
    if (offset_ < filled_) return true;
    const int ms =
        std::min(static_cast<int>(limits_.read_timeout.count()), milliseconds_until(deadline_));
    return ms > 0 && wait_for(fd_, POLLIN, ms);
  }

  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, static_cast<int>(limits_.write_timeout.count()));
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (request_read_ >= limits_.request_bytes) return -1;  // too large a request
    size = std::min(size, limits_.request_bytes - request_read_);
    if (offset_ == filled_) {
      if (!is_readable()) return -1;
      const ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return n;
      offset_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, filled_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    request_read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    // The library writes the status line in one piece: "HTTP/1.1 404 Not Found".
    const std::string_view text(ptr, size);
    if (status_ < 200 && text.starts_with("HTTP/1.") && text.size() >= 12) {
      status_ = std::atoi(std::string(text.substr(9, 3)).c_str());
    }
    if (!is_writable()) return -1;
    return send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  const int fd_;
  const ServerLimits& limits_;
  char buffer_[4096];
  std::size_t offset_ = 0, filled_ = 0;
  std::size_t request_read_ = 0;
  int status_ = 0;
  Clock::time_point deadline_ = Clock::now();
};

BoundedServer::BoundedServer(const ServerLimits& limits) : limits_(limits) {
  new_task_queue = [this] { return new Workers(limits_, waiting_); };
  set_payload_max_length(limits_.request_bytes);
  // Only for what the responses announce; the connections keep to limits_ themselves.
  set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive).count()));
  set_keep_alive_max_count(limits_.requests_per_connection);
  // SO_REUSEADDR only: with the library's SO_REUSEPORT a second server could take the same
  // port and share its clients. The socket is not inherited by velnard-view.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
}

int BoundedServer::bind(const std::string& host, int port) {
  const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  // The library listens with a backlog of 5; a burst of clients deserves more.
  if (bound >= 0) ::listen(svr_sock_.load(), SOMAXCONN);
  return bound;
}

bool BoundedServer::serve() {
  accepting_thread_ = std::this_thread::get_id();
  return listen_after_bind();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  fcntl(sock, F_SETFD, FD_CLOEXEC);
  if (std::this_thread::get_id() == accepting_thread_.load()) {
    turn_away(sock);
    return true;
  }
  ++served_;
  Connection connection(sock, limits_);
  const auto give_up = [&] { return stopping() || waiting_.load() > 0; };
  for (std::size_t count = 1; !stopping(); ++count) {
    // A new connection has the read time-out to send its request; an idle one waits for its
    // next only while nobody else is waiting.
    const bool ready =
        count == 1 ? connection.await_request(limits_.read_timeout, [&] { return stopping(); })
                   : connection.await_request(limits_.keep_alive, give_up);
    if (!ready) break;
    connection.begin_request();
    const bool last = count >= limits_.requests_per_connection || waiting_.load() > 0;
    bool closed = false;
    if (!process_request(connection, last, closed, nullptr) || last || closed) break;
    // After a refusal what follows on the connection may be the rest of a request that could
    // not be read; it is not read as the next one.
    if (connection.status() >= 400) break;
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return true;
}

void BoundedServer::turn_away(socket_t sock) {
  static const std::string kBusy = [] {
    const std::string body = "velnard-web: too many clients at once; try again shortly\n";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nRetry-After: 2\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  ++turned_away_;
  // Never waits for the client: this is the accepting thread.
  const ssize_t ignored = send(sock, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  shutdown(sock, SHUT_WR);
  char drain[4096];
  while (recv(sock, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  close(sock);
}

}  // namespace velnard::web
