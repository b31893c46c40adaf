// Clients asking velnard-web (or any server) for one path as fast as it answers, for
// bench/web_nights.sh: prints the answers a second and the latency; exit status 1 when any
// answer was not 200. Each client comes from its own loopback address (127.0.1.N), as
// clients on their own machines do; with REQUESTS the clients stop after that many in all.
//
//   web_rate PORT CLIENTS SECONDS PATH [REQUESTS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: web_rate PORT CLIENTS SECONDS PATH [REQUESTS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const std::string path = argv[4];
  const long most = argc > 5 ? std::atol(argv[5]) : -1;
  std::atomic<long> asked{0}, answered{0}, failed{0};
  std::atomic<unsigned long long> bytes{0};
  std::mutex mutex;
  std::vector<double> latencies;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(30, 0);
      const std::string from = "127.0.1." + std::to_string(1 + i % 250);
      client.set_socket_options([from](socket_t sock) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source);
      });
      std::vector<double> mine;
      while (std::chrono::steady_clock::now() < end && (most < 0 || asked++ < most)) {
        const auto t0 = std::chrono::steady_clock::now();
        const httplib::Result result = client.Get(path.c_str());
        mine.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (result && result->status == 200) {
          ++answered;
          bytes += result->body.size();
        } else {
          ++failed;
        }
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : threads)
    t.join();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  std::printf("%ld answers in %.1f s (%.0f/s), %.1f MB, %ld failed; median %.2f ms, 99%% %.2f ms\n",
              answered.load(), took, answered / took, bytes / 1e6, failed.load(), at(0.5),
              at(0.99));
  return failed == 0 ? 0 : 1;
}
