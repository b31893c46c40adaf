// velnard-net's command line and the variables it reads from the environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/broker_address.h"
#include "options/option_walker.h"

namespace velnard::net {

struct NetOptions {
  std::filesystem::path folder = ".";
  // The first time in a folder, also the records that are there already.
  bool all = false;
  // Of the antenna, as velnard-view's --beam-width: the candidates' tests and the overlap of
  // two stations' beams use it.
  double beam_width_deg = 5;
  // Given on the command line, these take the place of VELNARD_MQTT and VELNARD_STATION.
  std::optional<std::string> broker;
  std::optional<std::string> station;
  // A candidate whose last detection is older than this is taken off the broker, and another
  // station's is forgotten.
  double max_age_days = 3;
  bool help = false;
  bool version = false;
};

using ParsedNetOptions = options::Parsed<NetOptions>;

// `args` without the program name.
ParsedNetOptions parse_net_options(const std::vector<std::string_view>& args);

extern const char kNetHelp[];

// What the environment says, with --broker and --station in the place of the first two:
//   VELNARD_MQTT=mqtt://HOST[:PORT] | mqtts://HOST[:PORT]   the broker (needed)
//   VELNARD_STATION=NAME                                     this station's name (needed)
//   VELNARD_MQTT_AUTH=FILE                                   user name and password
//   VELNARD_MQTT_CA=FILE                                     for mqtts: the broker's CA
struct NetEnvironment {
  BrokerAddress broker;
  std::string station;
  std::optional<std::filesystem::path> auth_file;
  std::string ca_file;
};

using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The settings; otherwise nothing, and `error` is the one line to print.
std::optional<NetEnvironment> read_net_environment(const NetOptions& options, const Lookup& lookup,
                                                   std::string& error);

}  // namespace velnard::net
