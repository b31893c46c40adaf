// The HTTP server: cpp-httplib's request handling over connections that are held to limits.
//
//   at most `workers` connections are served at once, `waiting` more wait for a worker, and
//   any beyond those are answered "503 Service Unavailable" at once without being read;
//   a request (its line, headers and body) larger than `request_bytes`, or not whole within
//   `request_deadline`, is refused; a connection waiting for its next request is closed as
//   soon as other clients wait for a worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <httplib.h>

namespace velnard::web {

struct ServerLimits {
  std::size_t workers = 32;
  std::size_t waiting = 64;
  std::size_t request_bytes = 16 * 1024;
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds read_timeout{5000};    // for each piece of a request
  std::chrono::milliseconds write_timeout{10000};  // for each piece of a response
  std::chrono::milliseconds keep_alive{5000};
  std::size_t requests_per_connection = 100;
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(const ServerLimits& limits);

  // Binds host:port (0: any free port) and returns the port, or -1 with errno set.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when accepting failed.
  bool serve();
  // Whether stop() was called: long responses end early.
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  std::size_t connections_served() const { return served_.load(); }
  std::size_t connections_turned_away() const { return turned_away_.load(); }

 private:
  class Workers;
  class Connection;

  bool process_and_close_socket(socket_t sock) override;
  void turn_away(socket_t sock);

  const ServerLimits limits_;
  std::atomic<std::size_t> waiting_{0};  // accepted, not yet taken by a worker
  std::atomic<std::size_t> served_{0};
  std::atomic<std::size_t> turned_away_{0};
  std::atomic<std::thread::id> accepting_thread_{};
};

}  // namespace velnard::web
