// Clients that poll velnard-web the way its page does, each in a thread of its own, and
// check that every answer came whole: the status, the live picture when it changed,
// detections when there are new ones, now and then the power log and the pictures.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velnard::web::testing {

struct PollingReport {
  std::size_t requests = 0;
  std::size_t failures = 0;  // not 200, cut short, not parsed
  std::size_t pictures = 0;  // live pictures fetched whole
  std::size_t bytes = 0;
  std::vector<double> latencies_ms;
  std::vector<std::string> first_failures;

  double latency_ms(double quantile) {
    if (latencies_ms.empty()) return 0;
    std::sort(latencies_ms.begin(), latencies_ms.end());
    return latencies_ms[static_cast<std::size_t>(quantile * (latencies_ms.size() - 1))];
  }
};

// A PNG is whole when it ends with its IEND chunk.
inline bool whole_png(const std::string& png) {
  static const std::string kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return png.size() > 20 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && png.ends_with(kEnd);
}

inline PollingReport poll_like_pages(int port, int clients, double seconds, double interval_s) {
  PollingReport report;
  std::mutex mutex;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto one_client = [&](int index) {
    PollingReport mine;
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(10, 0);
    // Each from a loopback address of its own, as pages on their own machines: the server
    // holds one address to a few connections.
    const std::string from = "127.0.1." + std::to_string(1 + index % 250);
    client.set_socket_options([from](socket_t sock) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, from.c_str(), &source.sin_addr);
      bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source);
    });
    std::mt19937 random(static_cast<unsigned>(index));
    std::string version, latest_id, latest_time;
    const auto fail = [&](const std::string& what) {
      ++mine.failures;
      if (mine.first_failures.size() < 5) mine.first_failures.push_back(what);
    };
    // What a page asks, timed and checked; the body when it came whole. As a browser does,
    // a request is sent again on a new connection when the server had closed the one kept
    // open before any of the answer came.
    const auto ask = [&](const std::string& path) -> std::optional<std::string> {
      const auto start = std::chrono::steady_clock::now();
      std::string body, length;
      int status = 0;
      httplib::Result result{nullptr, httplib::Error::Unknown};
      for (int attempt = 0; attempt < 2; ++attempt) {
        bool answered = false;
        body.clear();
        result = client.Get(
            path.c_str(),
            [&](const httplib::Response& response) {
              answered = true;
              status = response.status;
              length = response.get_header_value("Content-Length");
              return true;
            },
            [&](const char* data, std::size_t size) {
              body.append(data, size);
              return true;
            });
        if (result || answered) break;
      }
      ++mine.requests;
      mine.latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      if (!result) {
        fail(path + ": " + httplib::to_string(result.error()) + " after " +
             std::to_string(body.size()) + " bytes");
        return std::nullopt;
      }
      if (status != 200) {
        fail(path + ": status " + std::to_string(status));
        return std::nullopt;
      }
      if (length != std::to_string(body.size())) {
        fail(path + ": " + std::to_string(body.size()) + " bytes of " + length);
        return std::nullopt;
      }
      mine.bytes += body.size();
      return body;
    };
    const auto ask_json = [&](const std::string& path) -> std::optional<nlohmann::json> {
      std::optional<std::string> body = ask(path);
      if (!body) return std::nullopt;
      nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
      if (parsed.is_discarded()) {
        fail(path + ": not JSON");
        return std::nullopt;
      }
      return parsed;
    };
    // Not all at once: each starts somewhere in the first interval.
    std::this_thread::sleep_for(std::chrono::duration<double>(
        std::uniform_real_distribution<double>(0, interval_s)(random)));
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
      if (std::optional<nlohmann::json> status = ask_json("/api/status")) {
        const nlohmann::json& page = (*status)["page"];
        if (page["exists"] == true && page["version"] != version) {
          version = page["version"];
          std::optional<std::string> png = ask("/live.png?v=" + version);
          if (png && whole_png(*png)) {
            ++mine.pictures;
          } else if (png) {
            fail("/live.png: not a whole PNG");
          }
        }
        const nlohmann::json& latest = (*status)["detections"]["latest"];
        if (latest.is_object() && latest["id"] != latest_id) {
          latest_id = latest["id"];
          const std::string query = latest_time.empty() ? "" : "&since=" + latest_time;
          if (std::optional<nlohmann::json> found = ask_json("/api/detections?limit=500" + query)) {
            if ((*found)["count"] != (*found)["detections"].size()) fail("detections miscounted");
            if ((*found)["latest"].is_string()) latest_time = (*found)["latest"];
          }
        }
      }
      if (round % 15 == 0) ask_json("/api/power?hours=6");
      if (round % 60 == 30) ask_json("/api/pictures");
      std::this_thread::sleep_for(std::chrono::duration<double>(interval_s));
    }
    std::lock_guard lock(mutex);
    report.requests += mine.requests;
    report.failures += mine.failures;
    report.pictures += mine.pictures;
    report.bytes += mine.bytes;
    report.latencies_ms.insert(report.latencies_ms.end(), mine.latencies_ms.begin(),
                               mine.latencies_ms.end());
    for (std::string& f : mine.first_failures) {
      if (report.first_failures.size() < 10) report.first_failures.push_back(std::move(f));
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(one_client, i);
  for (std::thread& t : threads)
    t.join();
  return report;
}

}  // namespace velnard::web::testing
