// Work shared out over child processes: each does its share, and the first failure comes back.
#include "viewer/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

namespace velnard::view {
namespace {

namespace fs = std::filesystem;

// Workers are separate processes, so what they store in memory is lost to the test. Files in this
// folder carry their results back.
class WorkerPool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velnard-workers-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// With 4 workers and 10 jobs, worker 0 does jobs 0, 4 and 8, worker 1 does 1, 5 and 9, worker 2
// does 2 and 6, and worker 3 does 3 and 7.
TEST_F(WorkerPool, EveryShareIsDoneOnceInItsOwnProcess) {
  const pid_t parent = getpid();
  const std::string error = run_in_workers(4, [&](unsigned k, unsigned n) {
    // Jobs k, k + n, ...: each writes its number and the process that did it.
    for (unsigned job = k; job < 10; job += n)
      std::ofstream(folder_ / std::to_string(job)) << getpid();
    return std::string();
  });
  EXPECT_EQ(error, "");
  std::set<std::string> pids;
  for (int job = 0; job < 10; ++job) {
    std::ifstream in(folder_ / std::to_string(job));
    std::string pid;
    in >> pid;
    // With several workers the calling process does no share itself.
    EXPECT_NE(pid, std::to_string(parent)) << job;
    pids.insert(pid);
  }
  EXPECT_EQ(pids.size(), 4u);
}

TEST_F(WorkerPool, TheFirstFailureIsReportedAndOneWorkerRunsHere) {
  // Shares 1 and 2 both fail; the lowest share's message is the one returned, whichever process
  // ends first.
  EXPECT_EQ(run_in_workers(3,
                           [](unsigned k, unsigned) {
                             return k == 0 ? std::string()
                                           : "share " + std::to_string(k) + " failed";
                           }),
            "share 1 failed");
  EXPECT_NE(run_in_workers(2,
                           [](unsigned k, unsigned) {
                             // SIGKILL cannot be caught, so this worker leaves no message and the
                             // parent has to notice from how it ended.
                             if (k == 1) raise(SIGKILL);
                             return std::string();
                           })
                .find("ended by"),
            std::string::npos);
  const pid_t parent = getpid();
  pid_t ran_in = 0;
  // A single worker runs in the calling process. That is why the change to ran_in is seen here;
  // made in a child process, it would be lost.
  EXPECT_EQ(run_in_workers(1,
                           [&](unsigned k, unsigned n) {
                             ran_in = getpid();
                             return k == 0 && n == 1 ? std::string() : "wrong share";
                           }),
            "");
  EXPECT_EQ(ran_in, parent);
}

}  // namespace
}  // namespace velnard::view
