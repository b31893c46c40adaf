#include "viewer/worker_pool.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

namespace velnard::view {

namespace {

struct Child {
  pid_t pid = -1;
  int report = -1;  // the read end of the pipe the child writes its error to
  std::string error;
};

// Reads the child's report to its end and waits for the child.
void collect(Child& child) {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(child.report, buffer, sizeof buffer);
    if (n > 0) {
      child.error.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(child.report);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (child.error.empty() && WIFSIGNALED(status)) {
    child.error = std::string("a drawing process ended by ") + strsignal(WTERMSIG(status));
  } else if (child.error.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    child.error = "a drawing process failed";
  }
}

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string run_in_workers(unsigned n,
                           const std::function<std::string(unsigned k, unsigned n)>& work) {
  if (n <= 1) return work(0, 1);
  // What is buffered now would otherwise be written once more by every child.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::vector<Child> children;
  std::vector<unsigned> in_here;  // shares no child could be started for
  for (unsigned k = 0; k < n; ++k) {
    int ends[2];
    if (pipe(ends) != 0) {
      in_here.push_back(k);
      continue;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(ends[0]);
      close(ends[1]);
      in_here.push_back(k);
      continue;
    }
    if (pid == 0) {
      close(ends[0]);
      std::string error;
      try {
        error = work(k, n);
      } catch (const std::exception& e) {
        error = e.what();
      }
      for (std::size_t done = 0; done < error.size();) {
        const ssize_t w = write(ends[1], error.data() + done, error.size() - done);
        if (w <= 0 && errno != EINTR) break;
        if (w > 0) done += static_cast<std::size_t>(w);
      }
      close(ends[1]);
      // No exit handlers and no flushing of what the parent buffered.
      _exit(error.empty() ? 0 : 1);
    }
    close(ends[1]);
    children.push_back({pid, ends[0], {}});
  }
  std::string first_error;
  for (unsigned k : in_here) {
    std::string error = work(k, n);
    if (first_error.empty()) first_error = std::move(error);
  }
  for (Child& child : children) {
    collect(child);
    if (first_error.empty()) first_error = child.error;
  }
  return first_error;
}

}  // namespace velnard::view
