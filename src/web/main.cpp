// velnard-web: a read-only web page over the observing folder of a running VELNARD.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "options/option_walker.h"
#include "web/access_token.h"
#include "web/bounded_server.h"
#include "web/night_index.h"
#include "web/observing_folder.h"
#include "web/picture_cache.h"
#include "web/site.h"
#include "web/web_options.h"

namespace {

namespace fs = std::filesystem;
using namespace velnard::web;

// Hands back the exit status, so a failed check in main can report and leave in one return
// statement.
int fail(const std::string& message) {
  std::cerr << "velnard-web: " << message << '\n';
  return 1;
}

// velnard-view beside this program, as the build and an installation put them.
fs::path viewer_beside_us() {
  std::error_code ec;
  // Asks the kernel for the running program's path, so the result does not depend on the working
  // directory or on how the program was called. On failure the empty path falls through to main's
  // access() check.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path() / "velnard-view";
}

bool inside(const fs::path& path, const fs::path& folder) {
  // Compares whole path components, not characters: /data/obs2 is not inside /data/obs, while
  // /data/obs itself and /data/obs/cache are. Both paths must already be absolute with links
  // resolved, or the answer means nothing.
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// The cache folder, made when missing (for its owner only) and locked against a second
// velnard-web drawing into it; the lock's descriptor stays open for the whole run.
bool prepare_cache(fs::path& cache, const fs::path& folder, std::string& error) {
  std::error_code ec;
  // Where it would be, links resolved, before anything is made.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(cache, ec), ec);
  if (!ec && inside(resolved, folder)) {
    error = "the cache folder " + cache.string() +
            " lies in the observing folder, which velnard-web never writes into; give "
            "another with --cache";
    return false;
  }
  // Only a folder made here is narrowed to its owner; one that already exists keeps its mode.
  if (!ec && !fs::exists(resolved, ec)) {
    fs::create_directories(resolved, ec);
    if (!ec) fs::permissions(resolved, fs::perms::owner_all, ec);
  }
  // canonical() needs an existing path, hence after the making. The caller's variable is
  // rewritten, so PictureCache later gets the resolved path.
  if (!ec) cache = fs::canonical(resolved, ec);
  if (ec) {
    error = "cannot use the cache folder " + cache.string() + ": " + ec.message();
    return false;
  }
  fs::create_directories(cache / "records", ec);
  // LOCK_NB makes a second instance fail at once instead of waiting. The kernel drops the lock
  // when the process ends, even by a crash, so a lock file left behind does not block the next
  // start. O_CLOEXEC keeps programs started from here from holding the lock on.
  const int lock = open((cache / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    error = "the cache folder " + cache.string() +
            (lock < 0 ? std::string(" cannot be written: ") + std::strerror(errno)
                      : std::string(" is in use by another velnard-web; give another with "
                                    "--cache"));
    return false;
  }
  return true;
}

// Each connection takes a file descriptor: the soft limit is raised as far as the hard one
// allows, and the connections held to what then fits beside the server's own files.
std::size_t open_file_allowance(std::size_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return std::min<std::size_t>(wanted, 900);
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  const std::size_t reserve = 100;
  return files.rlim_cur > reserve * 2 ? std::min<std::size_t>(wanted, files.rlim_cur - reserve)
                                      : reserve;
}

}  // namespace

int main(int argc, char** argv) {
  // Answers are made in pieces on many threads: with glibc's defaults each thread's arena and
  // the mmap threshold, which rises with every large block freed, keep the memory of the
  // largest answers long after they went. A fixed threshold hands large blocks back at once,
  // and a few arenas keep little that is free.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 4);
  // SIGINT and SIGTERM are taken by one thread, which stops the server; every other thread
  // (all made after this) has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedWebOptions parsed = parse_web_options(args);
  if (const auto status = velnard::options::answer_usage(
          {"velnard-web", kWebHelp, VELNARD_WEB_VERSION}, parsed, std::cout, std::cerr)) {
    return *status;
  }
  const WebOptions& options = parsed.options;

  // An empty variable counts as unset, as VELNARD's own do.
  const char* token_variable = std::getenv(kTokenVariable);
  if (token_variable != nullptr && token_variable[0] == '\0') token_variable = nullptr;
  const LoadedToken token = load_access_token({options.token_file, token_variable});
  if (!token.error.empty()) return fail(token.error);
  if (!options.listen.loopback && !token.token) {
    return fail("listening on " + options.listen.host +
                " lets other machines in, so it needs an access token (--token-file FILE or " +
                kTokenVariable + "); or listen on 127.0.0.1 and reach it through an SSH tunnel");
  }
  if (!is_plain_name(options.page)) {
    return fail("--page names a file in the observing folder, without a path (not \"" +
                options.page + "\")");
  }
  std::string error;
  std::optional<ObservingFolder> folder = ObservingFolder::open(options.folder, error);
  if (!folder) return fail(error);

  fs::path viewer = options.viewer.empty() ? viewer_beside_us() : options.viewer;
  if (access(viewer.c_str(), X_OK) != 0) {
    if (!options.viewer.empty()) {
      return fail("cannot run the viewer " + viewer.string() + ": " + std::strerror(errno));
    }
    std::cerr << "velnard-web: no velnard-view beside velnard-web (" << viewer.string()
              << "); pictures are not drawn\n";
    viewer.clear();
  }
  fs::path cache = options.cache.empty() ? default_cache_folder(folder->path()) : options.cache;
  if (!prepare_cache(cache, folder->path(), error)) return fail(error);

  NightIndex index(*folder);
  PictureCache pictures(*folder, index, cache, viewer, options.beam_width);
  ServerLimits limits;
  limits.workers = options.max_clients;
  // Waiting requests are whole and cost only their bytes: a burst is answered, not refused.
  limits.waiting = std::max<std::size_t>(64, 4 * options.max_clients);
  limits.connections = open_file_allowance(limits.connections);
  BoundedServer server(limits);
  Site site(*folder, index, pictures, {token.token, options.page}, server);

  const int port = server.bind(options.listen.host, options.listen.port);
  if (port < 0) {
    return fail("cannot listen on " + options.listen.host + ":" +
                std::to_string(options.listen.port) + ": " + std::strerror(errno));
  }
  const bool v6 = options.listen.host.find(':') != std::string::npos;
  std::cout << "velnard-web: serving " << folder->path().string() << " at http://"
            << (v6 ? "[" + options.listen.host + "]" : options.listen.host) << ':' << port << '/'
            << (token.token ? " (with its access token)" : "") << std::endl;

  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // A signal just after start can come before the server takes connections.
    while (!ended && !server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  const bool served = server.serve();
  ended = true;
  if (!served) {
    std::cerr << "velnard-web: the server stopped: " << std::strerror(errno) << '\n';
  }
  kill(getpid(), SIGTERM);  // ends the stopper if the server ended by itself
  stopper.join();
  std::cout << "velnard-web: stopped after " << server.connections_served() << " connections ("
            << server.connections_turned_away() << " turned away)" << std::endl;
  return served ? 0 : 1;
}
