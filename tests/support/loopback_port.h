// Free TCP ports on the loopback interface for the servers a test starts, and a check that
// one of them takes connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace velnard::testing {

// A port nothing listens on now, for a server that is told its port (rigctld, mosquitto) and
// may be stopped and started again on it. It lies outside the range the kernel hands out to
// sockets bound to port 0 and to outgoing connections, so that while the server is down no
// other test's server or client takes it, and a client reconnecting to it never ends up
// connected to itself.
inline int free_loopback_port() {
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

inline bool loopback_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace velnard::testing
