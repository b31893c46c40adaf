// Clients polling velnard-web as its page does, for bench/web_load.sh: prints what they asked
// and how long the answers took; exit status 1 when any answer was not whole.
//
//   web_load PORT CLIENTS SECONDS [INTERVAL_S]
#include <cstdio>
#include <cstdlib>

#include "web/polling_clients.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: web_load PORT CLIENTS SECONDS [INTERVAL_S]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const double interval = argc > 4 ? std::atof(argv[4]) : 1.0;
  velnard::web::testing::PollingReport report =
      velnard::web::testing::poll_like_pages(port, clients, seconds, interval);
  std::printf(
      "%d clients, %.0f s: %zu requests (%.0f/s), %zu live pictures, %.1f MB; %zu not whole; "
      "latency median %.1f ms, 99%% %.1f ms, most %.1f ms\n",
      clients, seconds, report.requests, report.requests / seconds, report.pictures,
      report.bytes / 1e6, report.failures, report.latency_ms(0.5), report.latency_ms(0.99),
      report.latency_ms(1.0));
  for (const std::string& failure : report.first_failures)
    std::printf("  %s\n", failure.c_str());
  return report.failures == 0 ? 0 : 1;
}
