#include "platform/backends/serial/hamlib_receiver.h"

#include <hamlib/rig.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/backends/loaded_library.h"
#include "platform/services/serial.h"

namespace velnard {

static_assert(kNetRigctlModel == RIG_MODEL_NETRIGCTL);

// The Hamlib functions the receiver calls, from the library loaded when a
// Hamlib radio is asked for (loaded_library.h).
struct HamlibCalls {
  decltype(&::rig_cleanup) rig_cleanup = nullptr;
  decltype(&::rig_close) rig_close = nullptr;
  decltype(&::rig_get_conf) rig_get_conf = nullptr;
  decltype(&::rig_init) rig_init = nullptr;
  decltype(&::rig_open) rig_open = nullptr;
  decltype(&::rig_passband_narrow) rig_passband_narrow = nullptr;
  decltype(&::rig_passband_normal) rig_passband_normal = nullptr;
  decltype(&::rig_passband_wide) rig_passband_wide = nullptr;
  decltype(&::rig_set_conf) rig_set_conf = nullptr;
  decltype(&::rig_set_debug) rig_set_debug = nullptr;
  decltype(&::rig_set_freq) rig_set_freq = nullptr;
  decltype(&::rig_set_level) rig_set_level = nullptr;
  decltype(&::rig_set_mode) rig_set_mode = nullptr;
  decltype(&::rig_strrmode) rig_strrmode = nullptr;
  decltype(&::rig_token_lookup) rig_token_lookup = nullptr;
  decltype(&::rigerror2) rigerror2 = nullptr;

  bool load(std::string& error) {
    LoadedLibrary hamlib;
    return hamlib.load(VELNARD_HAMLIB_SONAME, error) &&
           hamlib.bind(rig_cleanup, "rig_cleanup", error) &&
           hamlib.bind(rig_close, "rig_close", error) &&
           hamlib.bind(rig_get_conf, "rig_get_conf", error) &&
           hamlib.bind(rig_init, "rig_init", error) && hamlib.bind(rig_open, "rig_open", error) &&
           hamlib.bind(rig_passband_narrow, "rig_passband_narrow", error) &&
           hamlib.bind(rig_passband_normal, "rig_passband_normal", error) &&
           hamlib.bind(rig_passband_wide, "rig_passband_wide", error) &&
           hamlib.bind(rig_set_conf, "rig_set_conf", error) &&
           hamlib.bind(rig_set_debug, "rig_set_debug", error) &&
           hamlib.bind(rig_set_freq, "rig_set_freq", error) &&
           hamlib.bind(rig_set_level, "rig_set_level", error) &&
           hamlib.bind(rig_set_mode, "rig_set_mode", error) &&
           hamlib.bind(rig_strrmode, "rig_strrmode", error) &&
           hamlib.bind(rig_token_lookup, "rig_token_lookup", error) &&
           hamlib.bind(rigerror2, "rigerror2", error);
  }
};

// Hamlib's calls on a thread of their own, one at a time. The library's calls
// and the rig belong to the thread's state, which the last one to let go of it
// (the receiver, or a call it gave up on) closes and cleans up.
class HamlibThread {
 public:
  // A call: Hamlib's result, from what it is handed alone (it may outlive its caller).
  using Call = std::function<int(const HamlibCalls& hamlib, RIG* rig)>;
  struct Result {
    int value = 0;
    int error_number = 0;  // errno as the call left it
  };

  HamlibThread(std::unique_ptr<const HamlibCalls> hamlib, RIG* rig)
      : state_(std::make_shared<State>(std::move(hamlib), rig)), thread_(serve, state_) {}
  ~HamlibThread() {
    bool busy = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->quit = true;
      busy = state_->running || state_->call;
    }
    state_->changed.notify_all();
    // A call that does not return (a radio that does not answer) holds no one up.
    if (busy) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  HamlibThread(const HamlibThread&) = delete;
  HamlibThread& operator=(const HamlibThread&) = delete;

  const HamlibCalls& hamlib() const { return *state_->hamlib; }

  // Runs `call` and waits for it; none as soon as `stop` holds (the call runs on,
  // and its answer is dropped). One given up before is waited for first.
  std::optional<Result> run(Call call, const StopAsked& stop) {
    std::unique_lock lock(state_->mutex);
    const auto given_up = [&] {
      if (stop && stop()) return true;
      state_->changed.wait_for(lock, kLookForStop);
      return false;
    };
    while (state_->running || state_->call) {
      if (given_up()) return std::nullopt;
    }
    state_->call = std::move(call);
    const std::uint64_t mine = state_->done + 1;
    state_->changed.notify_all();
    while (state_->done < mine) {
      if (given_up()) return std::nullopt;
    }
    return state_->result;
  }

 private:
  // How often a wait looks whether the run is asked to end.
  static constexpr std::chrono::milliseconds kLookForStop{20};

  struct State {
    State(std::unique_ptr<const HamlibCalls> calls, RIG* r) : hamlib(std::move(calls)), rig(r) {}
    std::unique_ptr<const HamlibCalls> hamlib;
    RIG* rig;
    std::mutex mutex;
    std::condition_variable changed;
    Call call;  // waiting to run
    bool running = false;
    std::uint64_t done = 0;  // calls finished
    Result result;
    bool quit = false;
  };

  static void serve(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return state->call || state->quit; });
      if (!state->call) break;
      Call call = std::move(state->call);
      state->call = nullptr;
      state->running = true;
      lock.unlock();
      errno = 0;
      const int value = call(*state->hamlib, state->rig);
      const int error_number = errno;
      lock.lock();
      state->running = false;
      state->result = {value, error_number};
      ++state->done;
      state->changed.notify_all();
    }
    lock.unlock();
    if (state->rig->state.comm_state) state->hamlib->rig_close(state->rig);
    state->hamlib->rig_cleanup(state->rig);
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

namespace {

constexpr std::uint16_t kIdleTimeOut =
    line_status::kTimeOut | line_status::kShiftRegisterEmpty | line_status::kHoldingRegisterEmpty;

// CI-V mode bytes 00..08.
constexpr rmode_t kModes[] = {RIG_MODE_LSB, RIG_MODE_USB,  RIG_MODE_AM,
                              RIG_MODE_CW,  RIG_MODE_RTTY, RIG_MODE_FM,
                              RIG_MODE_WFM, RIG_MODE_CWR,  RIG_MODE_RTTYR};

constexpr const char* kKinds[] = {"the frequency", "the mode", "the AF level"};

std::string without_newline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

std::string config(const HamlibCalls& hamlib, RIG* rig, const char* name) {
  char value[512] = "";
  hamlib.rig_get_conf(rig, hamlib.rig_token_lookup(rig, name), value);
  return value;
}

bool set_config(const HamlibCalls& hamlib, RIG* rig, const char* name, const std::string& value) {
  return hamlib.rig_set_conf(rig, hamlib.rig_token_lookup(rig, name), value.c_str()) == RIG_OK;
}

// A serial rig's DEVICE[:SPEED]: the speed is the number after the last colon.
std::pair<std::string, std::string> split_speed(const std::string& device) {
  const std::size_t colon = device.rfind(':');
  if (colon == std::string::npos || colon + 1 == device.size()) return {device, ""};
  const std::string speed = device.substr(colon + 1);
  if (!std::all_of(speed.begin(), speed.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {device, ""};
  return {device.substr(0, colon), speed};
}

std::string rates_text(int from, int to) {
  std::string text;
  for (int rate : kCivLineRates) {
    if (rate < from || rate > to) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(rate);
  }
  return text;
}

// What the command asked for, in words.
std::string request_text(const HamlibCalls& hamlib, const CivRequest& request) {
  static constexpr const char* kFilters[] = {"normal", "wide", "normal", "narrow"};
  switch (request.kind) {
    case CivRequest::Kind::set_frequency: {
      char text[48];
      std::snprintf(text, sizeof text, "the frequency %.6f MHz", request.hz / 1e6);
      return text;
    }
    case CivRequest::Kind::set_mode: {
      std::string text = std::string("the mode ") + hamlib.rig_strrmode(kModes[request.mode]);
      if (request.filter) text += std::string(" with the ") + kFilters[*request.filter] + " filter";
      return text;
    }
    case CivRequest::Kind::set_af_level:
      return "the AF level " + std::to_string(request.af_level);
  }
  return "the command";
}

// What answers at HOST:PORT when asked as rigctld is: ": it sent \"...\"" with the
// first line it sends back (printable, cut short), ": it takes the connection
// and sends nothing back", or nothing when no connection can be made there.
std::string what_answers_at(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return "";
  std::string host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), address.c_str() + colon + 1, &hints, &found) != 0) return "";
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return "";
  // What Hamlib asks a rigctld first; a second is long enough for a daemon on the network.
  static constexpr char kAsk[] = "\\chk_vfo\n";
  std::string heard;
  if (send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kAsk - 1)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[256];
    while (heard.find('\n') == std::string::npos && heard.size() < 200) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      heard.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (heard.empty()) return ": it takes the connection and sends nothing back";
  std::string line;
  for (const char c : heard.substr(0, heard.find('\n'))) {
    if (line.size() >= 60) {
      line += "...";
      break;
    }
    if (c != '\r') line += c >= ' ' && c <= '~' ? c : '?';
  }
  return ": it sent \"" + line + "\"";
}

// Carries a request out on the radio, on the thread of Hamlib's calls.
int apply_request(const HamlibCalls& hamlib, RIG* rig, const CivRequest& request) {
  switch (request.kind) {
    case CivRequest::Kind::set_frequency:
      return hamlib.rig_set_freq(rig, RIG_VFO_CURR, request.hz);
    case CivRequest::Kind::set_mode: {
      const rmode_t mode = kModes[request.mode];
      // The passband by name, so Hamlib knows the width it set; a rig with no
      // wider or narrower filter gets its normal one.
      pbwidth_t width = RIG_PASSBAND_NOCHANGE;
      if (request.filter) {
        const pbwidth_t normal = hamlib.rig_passband_normal(rig, mode);
        width = normal;
        if (request.filter == 0x01) width = hamlib.rig_passband_wide(rig, mode);
        if (request.filter == 0x03) width = hamlib.rig_passband_narrow(rig, mode);
        if (width == 0) width = normal;
      }
      return hamlib.rig_set_mode(rig, RIG_VFO_CURR, mode, width);
    }
    case CivRequest::Kind::set_af_level: {
      value_t level;
      level.f = static_cast<float>(request.af_level / 255.0);
      return hamlib.rig_set_level(rig, RIG_VFO_CURR, RIG_LEVEL_AF, level);
    }
  }
  return -RIG_EINTERNAL;
}

}  // namespace

std::unique_ptr<HamlibReceiver> HamlibReceiver::open(int model, const std::string& device,
                                                     std::string name, Timebase& timebase,
                                                     Warn warn, std::string& error,
                                                     StopAsked stop_asked) {
  auto hamlib = std::make_unique<HamlibCalls>();
  if (std::string why; !hamlib->load(why)) {
    error = "Hamlib cannot be loaded (" + why + ")";
    return nullptr;
  }
  // Hamlib's own trace would interleave with the program's output; what goes
  // wrong is told here, on one line.
  hamlib->rig_set_debug(RIG_DEBUG_NONE);
  RIG* rig = hamlib->rig_init(model);
  if (!rig) {
    error = "Hamlib has no rig model " + std::to_string(model) + " (`rigctl -l` lists them)";
    return nullptr;
  }
  const rig_caps& caps = *rig->caps;
  std::string path = device, speed;
  if (caps.port_type == RIG_PORT_SERIAL) std::tie(path, speed) = split_speed(device);
  if (!path.empty() && !set_config(*hamlib, rig, "rig_pathname", path)) {
    error = "Hamlib does not take " + path + " as the device of its model " + std::to_string(model);
    hamlib->rig_cleanup(rig);
    return nullptr;
  }
  path = config(*hamlib, rig, "rig_pathname");

  const std::string model_name = std::string("the ") + caps.mfg_name + " " + caps.model_name;
  std::string radio, refuser;
  if (model == kNetRigctlModel) {
    radio = "rigctld at " + path;
    refuser = "the radio behind " + radio;
  } else {
    radio = model_name + (caps.port_type != RIG_PORT_NONE ? " on " + path : "");
    refuser = radio;
  }

  if (!speed.empty()) {
    const int baud = std::atoi(speed.c_str());
    const bool offered =
        std::find(kCivLineRates.begin(), kCivLineRates.end(), baud) != kCivLineRates.end();
    const bool taken = baud >= caps.serial_rate_min && baud <= caps.serial_rate_max;
    if (!offered || !taken || !set_config(*hamlib, rig, "serial_speed", speed)) {
      error = model_name + " does not run at " + speed + " baud; it takes " +
              rates_text(caps.serial_rate_min, caps.serial_rate_max);
      hamlib->rig_cleanup(rig);
      return nullptr;
    }
  }

  // From here the receiver's thread of Hamlib's calls owns the rig, and cleans it up.
  std::unique_ptr<HamlibReceiver> receiver(
      new HamlibReceiver(std::move(hamlib), rig, std::move(radio), std::move(refuser),
                         std::move(name), timebase, std::move(warn), std::move(stop_asked)));
  const std::optional<int> result = receiver->connect();
  if (!result) {
    error = "stopped while waiting for " + receiver->radio_ + ", which does not answer";
    return nullptr;
  }
  if (*result != RIG_OK) {
    const std::string why = receiver->hamlib_error(-*result);
    error = model == kNetRigctlModel
                ? "no rigctld answers at " + path + what_answers_at(path) + " (" + why + ")"
                : receiver->radio_ + " cannot be opened (" + why + ")";
    return nullptr;
  }
  receiver->answered_ = model == kNetRigctlModel;  // rigctld told its radio's state
  return receiver;
}

HamlibReceiver::HamlibReceiver(std::unique_ptr<const HamlibCalls> hamlib, RIG* rig,
                               std::string radio, std::string refuser, std::string name,
                               Timebase& timebase, Warn warn, StopAsked stop_asked)
    : CivReceiver(timebase),
      hamlib_(*hamlib),
      rig_(rig),
      calls_(std::make_unique<HamlibThread>(std::move(hamlib), rig)),
      stop_asked_(std::move(stop_asked)),
      radio_(std::move(radio)),
      refuser_(std::move(refuser)),
      name_(std::move(name)),
      timebase_(timebase),
      warn_(std::move(warn)) {}

std::optional<int> HamlibReceiver::connect() {
  // Hamlib tries a serial device that is not there for seconds; it is known at once.
  if (rig_->caps->port_type == RIG_PORT_SERIAL) {
    const std::string path = config(hamlib_, rig_, "rig_pathname");
    if (access(path.c_str(), R_OK | W_OK) != 0) {
      device_error_ = std::strerror(errno);
      return -RIG_EIO;
    }
  }
  device_error_.clear();
  const auto result = calls_->run(
      [](const HamlibCalls& hamlib, RIG* rig) { return hamlib.rig_open(rig); }, stop_asked_);
  if (!result) return std::nullopt;
  connected_ = result->value == RIG_OK;
  return result->value;
}

HamlibReceiver::~HamlibReceiver() = default;

std::uint16_t HamlibReceiver::receive() {
  const auto started = std::chrono::steady_clock::now();
  const std::uint16_t word = CivReceiver::receive();
  if (word == kIdleTimeOut && timebase_.is_virtual()) {
    std::this_thread::sleep_until(started + std::chrono::duration<double>(kReceiveTimeOut_s));
  }
  return word;
}

std::optional<int> HamlibReceiver::apply(const CivRequest& request, int& error_number) {
  auto result = calls_->run([request](const HamlibCalls& hamlib,
                                      RIG* rig) { return apply_request(hamlib, rig, request); },
                            stop_asked_);
  if (!result) return std::nullopt;
  error_number = result->error_number;
  return result->value;
}

bool HamlibReceiver::carry_out(const CivRequest& request) {
  if (!connected_) {
    const std::optional<int> result = connect();
    if (!result) return false;  // the run is ending
    if (*result != RIG_OK) {
      report_lost(-*result);
      return false;
    }
  }
  int error_number = 0;
  const std::optional<int> result = apply(request, error_number);
  if (!result) return false;  // the run is ending: given up, not lost
  if (*result == RIG_OK) {
    if (lost_)
      warn_("velnard: " + name_ + ": " + radio_ + (answered_ ? " answers again" : " answers now"));
    lost_ = false;
    answered_ = true;
    return true;
  }
  const int error = -*result;
  if (RIG_IS_SOFT_ERRCODE(error)) {
    explain(request, error);
    return false;
  }
  // A radio that is silent keeps its line. A line or connection in trouble, or
  // an exchange cut short by a signal (Ctrl-C, as Escape), is made again at the
  // next command.
  const bool interrupted = error_number == EINTR;
  if (error != RIG_ETIMEOUT || interrupted) {
    calls_->run([](const HamlibCalls& hamlib, RIG* rig) { return hamlib.rig_close(rig); },
                stop_asked_);
    connected_ = false;
  }
  if (!interrupted) report_lost(error);
  return false;
}

std::string HamlibReceiver::hamlib_error(int error) const {
  std::string text = without_newline(hamlib_.rigerror2(error));
  if (!device_error_.empty()) text += ": " + device_error_;
  return text;
}

void HamlibReceiver::report_lost(int error) {
  if (!lost_) {
    warn_("velnard: " + name_ + ": " + radio_ +
          (answered_ ? " stopped answering (" : " does not answer (") + hamlib_error(error) +
          "); commands are answered FA until it " + (answered_ ? "is back" : "does"));
  }
  lost_ = true;
}

void HamlibReceiver::explain(const CivRequest& request, int error) {
  const auto kind = static_cast<std::size_t>(request.kind);
  if (explained_[kind]) return;
  explained_[kind] = true;
  const std::string what = error == RIG_ENAVAIL || error == RIG_ENIMPL
                               ? "cannot set " + std::string(kKinds[kind])
                               : "refuses " + request_text(hamlib_, request);
  warn_("velnard: " + name_ + ": " + refuser_ + " " + what + " (" + hamlib_error(error) +
        "); the command is answered FA and sent again");
}

}  // namespace velnard
