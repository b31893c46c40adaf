// Work shared out over processes. PLplot draws through one current stream per process, so
// pictures are drawn in parallel by forked children, not by threads; each child takes its
// share of the jobs (every n-th one) and reports only what went wrong.
#pragma once

#include <functional>
#include <string>

namespace velnard::view {

// The cores this process may run on.
unsigned available_cores();

// Runs work(k, n) for k = 0 .. n - 1 in n child processes (in this process when n is 1, or
// where a child cannot be started) and waits for all of them. `work` returns an empty string,
// or what went wrong. Returns the first of those, or an empty string.
std::string run_in_workers(unsigned n,
                           const std::function<std::string(unsigned k, unsigned n)>& work);

}  // namespace velnard::view
