// The HTTP server: cpp-httplib's request handling over connections that are held to limits.
//
//   one thread (the loop) holds every open connection: it reads each request until it is
//   whole, and writes whatever of an answer the client did not take at once;
//   a fixed set of `workers` answers whole requests only, and never waits for a client, so
//   a client that sends its request slowly or reads its answer slowly holds no worker;
//   a request must begin within `read_timeout` (`keep_alive` for the next one on a
//   connection), be whole within `request_deadline` of its first byte and be at most
//   `request_bytes` long; an answer the client takes nothing of for `write_timeout` is cut;
//   one client address holds at most `per_address` connections, all of them together at most
//   `connections`, and at most `waiting` whole requests wait for a worker: a client beyond
//   those is answered "503 Service Unavailable" at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace velnard::web {

struct ServerLimits {
  std::size_t workers = 32;
  std::size_t waiting = 64;
  std::size_t connections = 1000;
  std::size_t per_address = 16;
  std::size_t request_bytes = 16 * 1024;
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds read_timeout{5000};    // to begin a request
  std::chrono::milliseconds write_timeout{10000};  // without any progress of an answer
  std::chrono::milliseconds keep_alive{5000};
  std::size_t requests_per_connection = 100;
};

// An answer's body, made a piece at a time as the client takes it.
class Body {
 public:
  virtual ~Body() = default;
  // Appends some of the body's bytes from `offset` on (about 64 KiB) to `out`; false when it
  // cannot go on (a file cut shorter since): the client then sees the answer short.
  virtual bool more(std::uint64_t offset, std::string& out) = 0;
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(const ServerLimits& limits);
  ~BoundedServer() override;

  // Binds host:port (0: any free port) and returns the port, or -1 with errno set.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when accepting failed.
  bool serve();
  // Whether stop() was called: long responses end early.
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  // Answers with `body`, `length` bytes long (ranges of it as the request asks).
  static void send_body(httplib::Response& response, std::uint64_t length,
                        const std::string& content_type, std::shared_ptr<Body> body);

  std::size_t connections_served() const { return served_.load(); }
  std::size_t connections_turned_away() const { return turned_away_.load(); }

 private:
  class Connection;
  class Machinery;

  bool process_and_close_socket(socket_t sock) override;
  // The connection this thread is answering, for the bodies its answer hands over.
  static thread_local Connection* answering_;
  // Answers the whole requests waiting in `connection`; what then becomes of it.
  enum class After { kRead, kWrite, kWriteAndClose, kClose };
  After answer(Connection& connection);

  const ServerLimits limits_;
  std::atomic<Machinery*> machinery_{nullptr};
  std::atomic<std::size_t> served_{0};
  std::atomic<std::size_t> turned_away_{0};
};

}  // namespace velnard::web
