// Slow clients against velnard-web, for bench/web_nights.sh: SENDERS connections that send a
// request a header line every 0.5 s and never finish it, READERS that ask for a big file
// and never read it, each group spread over loopback addresses of their own (10 a
// address); meanwhile another client asks for /api/status 40 times. Prints the slowest of
// its answers; exit status 1 when one of them failed or took more than 5 s.
//
//   web_slow PORT SENDERS READERS FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int connect_from(int port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: web_slow PORT SENDERS READERS FILE\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int senders = std::atoi(argv[2]);
  const int readers = std::atoi(argv[3]);
  const std::string file = argv[4];
  std::vector<int> slow;
  for (int i = 0; i < senders; ++i) {
    const int fd = connect_from(port, "127.0.2." + std::to_string(1 + i / 10));
    const std::string begun = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (fd >= 0) send(fd, begun.data(), begun.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::vector<int> stuck;
  for (int i = 0; i < readers; ++i) {
    const int fd = connect_from(port, "127.0.3." + std::to_string(1 + i / 10));
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /files/" + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    stuck.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (const int fd : slow)
        send(fd, "X-More: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  double slowest_ms = 0;
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const httplib::Result result = client.Get("/api/status");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    slowest_ms = std::max(slowest_ms, ms);
    if (!result || result->status != 200 || ms > 5000) ++failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  dribble.join();
  for (const int fd : slow)
    close(fd);
  for (const int fd : stuck)
    close(fd);
  std::printf(
      "%d slow senders, %d slow readers: 40 requests of another client, %d failed or "
      "over 5 s, the slowest %.1f ms\n",
      senders, readers, failed, slowest_ms);
  return failed == 0 ? 0 : 1;
}
