// A short load on velnard-web while a scan writes; bench/web_load.sh runs the long one.
#include <gtest/gtest.h>

#include "web/polling_clients.h"
#include "web/web_support.h"

namespace velnard::web {
namespace {

using namespace testing;

TEST(Load, EveryAnswerIsWholeWhileAScanWritesAndClientsPoll) {
  const fs::path folder = fresh_folder("load");
  BackgroundScan scan(folder);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(folder / "page.png") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  WebProcess web(folder, {"--max-clients", "8"});
  ASSERT_TRUE(web.ready()) << web.output();

  // More clients than workers, polling faster than a page does.
  PollingReport report = poll_like_pages(web.port(), 16, 5, 0.1);
  EXPECT_EQ(report.failures, 0u) << ::testing::PrintToString(report.first_failures);
  EXPECT_GT(report.requests, 500u);
  EXPECT_GT(report.pictures, 16u);  // every client saw the picture change
  EXPECT_EQ(scan.stop().status, 0);
  EXPECT_EQ(web.stop(), 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velnard::web
