// velnard-net: shares a station's detections and candidates through an MQTT broker.
#include <mosquitto.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "net/net_options.h"
#include "net/net_run.h"
#include "options/option_walker.h"

namespace {

std::atomic<bool> stop_requested{false};

// A signal handler may do very little, so it only sets the flag that run_net() is given.
void request_stop(int) {
  stop_requested = true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velnard::net;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedNetOptions parsed = parse_net_options(args);
  if (const auto status = velnard::options::answer_usage(
          {"velnard-net", kNetHelp, VELNARD_NET_VERSION}, parsed, std::cout, std::cerr)) {
    return *status;
  }
  std::string error;
  const std::optional<NetEnvironment> environment = read_net_environment(
      parsed.options,
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An unset variable gives nothing, while one set to an empty text gives that empty text.
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      error);
  if (!environment) {
    std::cerr << "velnard-net: " << error << '\n';
    return 1;
  }

  // The empty braces leave the flags at zero, without SA_RESTART, so a blocking call that a signal
  // interrupts can return early.
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  // A broker that closes the connection must not end the program.
  signal(SIGPIPE, SIG_IGN);

  // The library is set up before run_net() and cleaned up only once no thread is left.
  mosquitto_lib_init();
  const NetRunEnd end = run_net(parsed.options, *environment, std::cerr, stop_requested);
  if (end.thread_left) {
    // _Exit() runs no destructors or exit handlers, which could take things away from the thread
    // still running, so the C streams are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(end.status);
  }
  mosquitto_lib_cleanup();
  return end.status;
}
