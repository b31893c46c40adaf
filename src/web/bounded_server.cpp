#include "web/bounded_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace velnard::web {

namespace {

using Clock = std::chrono::steady_clock;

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

std::string answer_text(const char* status, const std::string& body, const char* extra = "") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\n" + extra +
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string& busy_answer() {
  static const std::string text = answer_text(
      "503 Service Unavailable", "velnard-web: too many clients at once; try again shortly\n",
      "Retry-After: 2\r\n");
  return text;
}

// Sends what the socket takes at once, and closes it.
void answer_and_close(int fd, const std::string& text) {
  const ssize_t ignored = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  shutdown(fd, SHUT_WR);
  char drain[4096];
  while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  close(fd);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// One client connection: the bytes of its requests as they came, and what of an answer is
// still to be sent. It is either in the loop, waiting for the client, or with a worker.
class BoundedServer::Connection final : public httplib::Stream {
 public:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  enum class Request { kWhole, kPartial, kTooLarge, kBad };
  enum class Progress { kDone, kBlocked, kFailed };

  Connection(int fd, std::string address, std::function<void(const std::string&)> release,
             const ServerLimits& limits)
      : fd_(fd), address_(std::move(address)), release_(std::move(release)), limits_(limits) {}
  ~Connection() override {
    // What the client sent and nobody read would reset the connection, and the end of the
    // last answer with it.
    shutdown(fd_, SHUT_WR);
    char drain[4096];
    while (recv(fd_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    close(fd_);
    release_(address_);
  }

  int fd() const { return fd_; }

  // Reads what has come; false when the client closed or the connection failed.
  bool receive() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(buffer, static_cast<std::size_t>(n));
        if (in_.size() > limits_.request_bytes) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  bool has_bytes() const { return !in_.empty(); }

  // Whether the bytes received hold a whole request: its line, headers and the body its
  // Content-Length announces.
  Request request() const {
    std::size_t end = in_.find("\r\n\r\n");
    std::size_t head = end == std::string::npos ? end : end + 4;
    if (const std::size_t bare = in_.find("\n\n"); bare != std::string::npos && bare + 2 < head) {
      head = bare + 2;
    }
    if (head == std::string::npos) {
      return in_.size() >= limits_.request_bytes ? Request::kTooLarge : Request::kPartial;
    }
    std::uint64_t body = 0;
    for (std::size_t at = in_.find('\n'); at != std::string::npos && at + 1 < head;
         at = in_.find('\n', at + 1)) {
      const std::string_view line(in_.data() + at + 1, in_.find('\n', at + 1) - at - 1);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      // A body in chunks cannot be measured here, and nothing here takes one.
      if (equal_ignoring_case(name, "Transfer-Encoding")) return Request::kBad;
      if (equal_ignoring_case(name, "Content-Length")) {
        body = 0;
        for (char c : value) {
          if (c < '0' || c > '9') break;
          body = std::min<std::uint64_t>(body * 10 + static_cast<unsigned>(c - '0'), 1ULL << 40);
        }
      }
    }
    if (head + body > limits_.request_bytes) return Request::kTooLarge;
    return in_.size() >= head + body ? Request::kWhole : Request::kPartial;
  }

  // Before answering the next request.
  void begin_answer() {
    status_ = 0;
    handed_ = false;
  }
  // After it: its bytes are gone.
  void end_answer() {
    in_.erase(0, in_offset_);
    in_offset_ = 0;
    if (in_.empty()) in_.shrink_to_fit();
    ++requests_;
  }
  std::size_t requests() const { return requests_; }
  int status() const { return status_; }
  bool handed() const { return handed_; }

  // What of the answer is still to be sent: the rest of `pending` and then of the body.
  void queue(const std::string& text) { pending_ += text; }
  void hand_body(std::shared_ptr<Body> body, std::uint64_t offset, std::uint64_t length) {
    body_ = std::move(body);
    body_offset_ = offset;
    body_end_ = offset + length;
    handed_ = true;
  }
  // Sends what the socket takes now; whether the answer went whole, waits for the client
  // or cannot be sent. `moved` says whether any of it went.
  Progress send_some(bool& moved) {
    moved = false;
    for (;;) {
      // The head of an answer goes out with the first piece of its body, not in a packet
      // of its own.
      if (body_ && body_offset_ < body_end_ && pending_.size() - sent_ < kPieceBytes) {
        if (sent_ > 0) {
          pending_.erase(0, sent_);
          sent_ = 0;
        }
        const std::size_t before = pending_.size();
        if (!body_->more(body_offset_, pending_) || pending_.size() == before) {
          body_.reset();
          return Progress::kFailed;
        }
        const std::uint64_t room = body_end_ - body_offset_;
        if (pending_.size() - before > room) pending_.resize(before + room);
        body_offset_ += pending_.size() - before;
      }
      while (sent_ < pending_.size()) {
        const ssize_t n = send(fd_, pending_.data() + sent_, pending_.size() - sent_,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent_ += static_cast<std::size_t>(n);
          moved = true;
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Progress::kBlocked
                                                                    : Progress::kFailed;
        }
      }
      pending_.clear();
      sent_ = 0;
      if (!body_ || body_offset_ >= body_end_) {
        body_.reset();
        if (pending_.capacity() > 4096) pending_.shrink_to_fit();
        return Progress::kDone;
      }
    }
  }

  // As the library reads and writes it: the request is whole in the buffer, and nothing
  // waits for the client.
  bool is_readable() const override { return in_offset_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, std::size_t size) override {
    const std::size_t n = std::min(size, in_.size() - in_offset_);
    std::memcpy(ptr, in_.data() + in_offset_, n);
    in_offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    // The library writes the status line in one piece: "HTTP/1.1 404 Not Found".
    const std::string_view text(ptr, size);
    if (status_ == 0 && text.starts_with("HTTP/1.") && text.size() >= 12) {
      status_ = std::atoi(std::string(text.substr(9, 3)).c_str());
    }
    pending_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  // The library refuses a socket numbered past select()'s limit, which it does not use
  // here: nothing of it waits on the socket.
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  const int fd_;
  const std::string address_;
  const std::function<void(const std::string&)> release_;
  const ServerLimits& limits_;
  std::string in_;
  std::size_t in_offset_ = 0;
  std::size_t requests_ = 0;
  int status_ = 0;
  bool handed_ = false;
  std::string pending_;
  std::size_t sent_ = 0;
  std::shared_ptr<Body> body_;
  std::uint64_t body_offset_ = 0, body_end_ = 0;
};

thread_local BoundedServer::Connection* BoundedServer::answering_ = nullptr;

// The loop, the workers and the count of connections by address. The library takes it as
// its task queue: every accepted connection is handed to it on the accepting thread.
class BoundedServer::Machinery final : public httplib::TaskQueue {
 public:
  explicit Machinery(BoundedServer& server) : server_(server), limits_(server.limits_) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop_ = std::thread([this] { run_loop(); });
    for (std::size_t i = 0; i < limits_.workers; ++i)
      workers_.emplace_back([this] { work(); });
  }
  ~Machinery() override { close(wake_); }

  void enqueue(std::function<void()> job) override { job(); }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_cv_.notify_all();
    wake();
    for (std::thread& t : workers_)
      t.join();
    loop_.join();
    std::lock_guard lock(mutex_);
    ready_.clear();
    inbox_.clear();
  }

  // On the accepting thread: a new connection, taken or turned away at once.
  void admit(int fd) {
    // Answers are written in whole pieces; none waits for the client's acknowledgement.
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string address;
    int port = 0;
    address_of(fd, true, address, port);
    {
      std::lock_guard lock(count_mutex_);
      std::size_t& mine = by_address_[address];
      if (total_ >= limits_.connections || mine >= limits_.per_address) {
        if (mine == 0) by_address_.erase(address);
        ++server_.turned_away_;
        answer_and_close(fd, busy_answer());
        return;
      }
      ++mine;
      ++total_;
    }
    ++server_.served_;
    auto connection = std::make_unique<Connection>(
        fd, address, [this](const std::string& a) { release(a); }, limits_);
    give_to_loop(std::move(connection), State::kNew);
  }

  enum class State { kNew, kIdle, kReading, kWriting, kClosing };

  void give_to_loop(std::unique_ptr<Connection> connection, State state) {
    {
      std::lock_guard lock(mutex_);
      inbox_.emplace_back(std::move(connection), state);
    }
    wake();
  }

 private:
  struct Entry {
    std::unique_ptr<Connection> connection;
    State state;
    Clock::time_point deadline;
  };

  void release(const std::string& address) {
    std::lock_guard lock(count_mutex_);
    --total_;
    const auto it = by_address_.find(address);
    if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
  }

  void wake() {
    const std::uint64_t one = 1;
    const ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
  }

  Entry entry(std::unique_ptr<Connection> connection, State state, Clock::time_point now) const {
    const auto wait = state == State::kNew       ? limits_.read_timeout
                      : state == State::kIdle    ? limits_.keep_alive
                      : state == State::kReading ? limits_.request_deadline
                      : state == State::kWriting ? limits_.write_timeout
                                                 : std::chrono::milliseconds(1000);
    return {std::move(connection), state, now + wait};
  }

  // A connection whose request is whole goes to a worker, unless too many wait for one.
  void to_worker(Entry& e, std::vector<Entry>& kept, Clock::time_point now) {
    {
      std::lock_guard lock(mutex_);
      if (ready_.size() < limits_.waiting) {
        ready_.push_back(std::move(e.connection));
        ready_cv_.notify_one();
        return;
      }
    }
    ++server_.turned_away_;
    refuse(e, kept, busy_answer(), now);
  }

  void refuse(Entry& e, std::vector<Entry>& kept, const std::string& answer,
              Clock::time_point now) {
    e.connection->queue(answer);
    write_some(e, kept, now, true);
  }

  // Writes to a connection in the loop and keeps it there as long as it needs to be.
  void write_some(Entry& e, std::vector<Entry>& kept, Clock::time_point now, bool closing) {
    bool moved = false;
    const Connection::Progress progress = e.connection->send_some(moved);
    if (progress == Connection::Progress::kFailed) return;
    if (progress == Connection::Progress::kBlocked) {
      const bool was_writing = e.state == State::kWriting || e.state == State::kClosing;
      if (closing) e.state = State::kClosing;
      if (moved || !was_writing) e.deadline = now + limits_.write_timeout;
      kept.push_back(std::move(e));
      return;
    }
    if (closing || e.state == State::kClosing) return;
    // The answer went whole: on to the next request.
    if (e.connection->request() == Connection::Request::kWhole) {
      to_worker(e, kept, now);
    } else {
      kept.push_back(entry(std::move(e.connection), State::kIdle, now));
    }
  }

  void read_some(Entry& e, std::vector<Entry>& kept, Clock::time_point now) {
    const bool had_bytes = e.connection->has_bytes();
    if (!e.connection->receive()) return;  // the client went
    switch (e.connection->request()) {
      case Connection::Request::kWhole:
        to_worker(e, kept, now);
        return;
      case Connection::Request::kTooLarge:
        refuse(e, kept, answer_text("400 Bad Request", "velnard-web: request too large\n"), now);
        return;
      case Connection::Request::kBad:
        refuse(e, kept, answer_text("400 Bad Request", "velnard-web: bad request\n"), now);
        return;
      case Connection::Request::kPartial:
        // The whole request within the deadline from its first byte.
        if (!had_bytes && e.connection->has_bytes()) {
          e = entry(std::move(e.connection), State::kReading, now);
        }
        kept.push_back(std::move(e));
        return;
    }
  }

  void run_loop() {
    std::vector<Entry> entries;
    std::vector<pollfd> polled;
    for (;;) {
      auto now = Clock::now();
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (auto& [connection, state] : inbox_)
          entries.push_back(entry(std::move(connection), state, now));
        inbox_.clear();
      }
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      Clock::time_point soonest = now + std::chrono::seconds(1);
      for (const Entry& e : entries) {
        const bool writing = e.state == State::kWriting || e.state == State::kClosing;
        polled.push_back({e.connection->fd(), static_cast<short>(writing ? POLLOUT : POLLIN), 0});
        soonest = std::min(soonest, e.deadline);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count();
      if (poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(0, wait))) < 0 &&
          errno != EINTR) {
        continue;
      }
      if (polled[0].revents != 0) {
        std::uint64_t count = 0;
        const ssize_t ignored = ::read(wake_, &count, sizeof count);
        (void)ignored;
      }
      now = Clock::now();
      std::vector<Entry> kept;
      kept.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        const short revents = polled[i + 1].revents;
        if (revents != 0) {
          if (e.state == State::kWriting || e.state == State::kClosing) {
            if (revents & (POLLERR | POLLHUP)) continue;
            write_some(e, kept, now, e.state == State::kClosing);
          } else {
            read_some(e, kept, now);
          }
        } else if (now >= e.deadline) {
          // A request begun and not finished in time is told so; anything else just ends.
          if (e.state == State::kReading) {
            refuse(e, kept,
                   answer_text("408 Request Timeout", "velnard-web: the request came too slowly\n"),
                   now);
          }
        } else {
          kept.push_back(std::move(e));
        }
      }
      entries = std::move(kept);
    }
  }

  void work() {
    for (;;) {
      std::unique_ptr<Connection> connection;
      {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        connection = std::move(ready_.front());
        ready_.pop_front();
      }
      switch (server_.answer(*connection)) {
        case After::kRead:
          give_to_loop(std::move(connection), State::kIdle);
          break;
        case After::kWrite:
          give_to_loop(std::move(connection), State::kWriting);
          break;
        case After::kWriteAndClose:
          give_to_loop(std::move(connection), State::kClosing);
          break;
        case After::kClose:
          break;
      }
    }
  }

  BoundedServer& server_;
  const ServerLimits& limits_;
  int wake_ = -1;
  std::mutex mutex_;
  bool stopping_ = false;
  std::condition_variable ready_cv_;
  std::deque<std::unique_ptr<Connection>> ready_;  // whole requests for the workers
  std::vector<std::pair<std::unique_ptr<Connection>, State>> inbox_;  // for the loop
  std::mutex count_mutex_;
  std::map<std::string, std::size_t> by_address_;
  std::size_t total_ = 0;
  std::thread loop_;
  std::vector<std::thread> workers_;
};

BoundedServer::BoundedServer(const ServerLimits& limits) : limits_(limits) {
  new_task_queue = [this] {
    auto* machinery = new Machinery(*this);
    machinery_ = machinery;
    return machinery;
  };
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

BoundedServer::~BoundedServer() = default;

int BoundedServer::bind(const std::string& host, int port) {
  const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  // The library listens with a backlog of 5; a burst of clients deserves more.
  if (bound >= 0) ::listen(svr_sock_.load(), SOMAXCONN);
  return bound;
}

bool BoundedServer::serve() {
  const bool served = listen_after_bind();
  machinery_ = nullptr;
  return served;
}

void BoundedServer::send_body(httplib::Response& response, std::uint64_t length,
                              const std::string& content_type, std::shared_ptr<Body> body) {
  if (length == 0) {
    response.set_content("", content_type);
    return;
  }
  // The library asks for the body once its headers are written; the body is handed to the
  // connection instead, which sends it as the client takes it. The library, told that
  // nothing more comes from it, leaves the connection as it is.
  response.set_content_provider(
      length, content_type,
      [body = std::move(body)](std::size_t offset, std::size_t size, httplib::DataSink&) {
        if (answering_ != nullptr) answering_->hand_body(body, offset, size);
        return false;
      });
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  fcntl(sock, F_SETFD, FD_CLOEXEC);
  Machinery* machinery = machinery_.load();
  if (machinery == nullptr || stopping()) {
    close(sock);
    return true;
  }
  machinery->admit(sock);
  return true;
}

BoundedServer::After BoundedServer::answer(Connection& connection) {
  answering_ = &connection;
  for (;;) {
    const bool last = connection.requests() + 1 >= limits_.requests_per_connection || stopping();
    bool closed = false;
    connection.begin_answer();
    const bool written = process_request(connection, last, closed, nullptr);
    connection.end_answer();
    // After a refusal of what was sent, what follows it is not read as a request.
    const int status = connection.status();
    const bool refused = status == 400 || status == 405 || status == 413 || status == 414 ||
                         status == 416 || status == 431;
    const bool keep = (written || connection.handed()) && !last && !closed && !refused;
    bool moved = false;
    switch (connection.send_some(moved)) {
      case Connection::Progress::kFailed:
        answering_ = nullptr;
        return After::kClose;
      case Connection::Progress::kBlocked:
        answering_ = nullptr;
        return keep ? After::kWrite : After::kWriteAndClose;
      case Connection::Progress::kDone:
        break;
    }
    if (!keep || connection.request() != Connection::Request::kWhole) {
      answering_ = nullptr;
      return keep ? After::kRead : After::kClose;
    }
  }
}

}  // namespace velnard::web
