#include "net/net_options.h"

#include "exchange/messages.h"
#include "viewer/view_options.h"

namespace velnard::net {

using options::OptionWalker;

const char kNetHelp[] =
    "Usage: velnard-net [FOLDER] [--all] [--beam-width DEG]\n"
    "Shares a station's detections and candidates with other stations through an MQTT\n"
    "broker, and hears theirs. Run it beside velnard, in the observing folder FOLDER\n"
    "(default: the current folder); it reads the records VELNARD writes there.\n"
    "\n"
    "      --all       the first time in a folder, also publish the records that are\n"
    "                  there already (otherwise only what is added from now on)\n"
    "      --beam-width DEG  the antenna's beam width in degrees (default 5), as for\n"
    "                  velnard-view: it finds the candidates with velnard-view's\n"
    "                  tests, and two stations' beams must overlap to confirm one\n"
    "  -h, --help      show this text and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Environment:\n"
    "  VELNARD_MQTT=mqtt://HOST[:PORT]   the broker (port 1883); mqtts://HOST[:PORT]\n"
    "                                    for TLS (port 8883), its certificate checked\n"
    "  VELNARD_STATION=NAME              this station's name in the topics: letters,\n"
    "                                    digits, '-' and '_', at most 32\n"
    "  VELNARD_MQTT_AUTH=FILE            the broker's user name (line 1) and password\n"
    "                                    (line 2); the file must be private (chmod 600)\n"
    "  VELNARD_MQTT_CA=FILE              the certificate authority of the broker's\n"
    "                                    certificate (default: the system's)\n"
    "\n"
    "Topics: velnard/NAME/detection, velnard/NAME/candidate, velnard/NAME/status.\n"
    "Messages wait in FOLDER/MQTTQUEUE/ while the broker cannot be reached.\n"
    "Exit status: 0 after SIGTERM or Ctrl-C; 1 on a usage error or settings that\n"
    "cannot work.\n";

ParsedNetOptions parse_net_options(const std::vector<std::string_view>& args) {
  ParsedNetOptions parsed;
  NetOptions& options = parsed.options;
  bool folder_given = false;
  OptionWalker walk(args);
  while (walk.next()) {
    if (walk.operand()) {
      if (!walk.only_operand("FOLDER", folder_given, parsed.error)) return parsed;
      options.folder = std::string(walk.argument());
    } else if (walk.name() == "--beam-width") {
      double width = 0;
      if (!view::take_beam_width(walk, width, parsed.error)) return parsed;
      options.beam_width_deg = width;
    } else if (walk.is_switch("--all")) {
      options.all = true;
    } else if (!walk.help_version_or_unknown(options.help, options.version, parsed.error)) {
      return parsed;
    }
  }
  return parsed;
}

std::optional<NetEnvironment> read_net_environment(const Lookup& lookup, std::string& error) {
  NetEnvironment environment;
  const auto refuse = [&](const char* name, const std::string& value, const std::string& why) {
    error = std::string(name) + "=" + exchange::printable(value) + " is not usable: " + why;
    return std::nullopt;
  };
  const std::optional<std::string> broker = lookup("VELNARD_MQTT");
  if (!broker || broker->empty()) {
    error =
        "VELNARD_MQTT is not set: it names the broker, mqtt://HOST[:PORT] or "
        "mqtts://HOST[:PORT]";
    return std::nullopt;
  }
  std::string why;
  const std::optional<BrokerAddress> address = parse_broker_address(*broker, why);
  // An address with credentials in it is not repeated: it would print the password.
  if (!address)
    return refuse("VELNARD_MQTT", broker->find('@') == std::string::npos ? *broker : "...", why);
  environment.broker = *address;

  const std::optional<std::string> station = lookup("VELNARD_STATION");
  if (!station || station->empty()) {
    error =
        "VELNARD_STATION is not set: it names this station in the topics "
        "(a call sign, say)";
    return std::nullopt;
  }
  if (!exchange::valid_station_name(*station)) {
    return refuse("VELNARD_STATION", *station,
                  "a name of 1 to 32 letters, digits, '-' and '_' (it is a topic level)");
  }
  environment.station = *station;

  if (const std::optional<std::string> auth = lookup("VELNARD_MQTT_AUTH"); auth && !auth->empty()) {
    environment.auth_file = *auth;
  }
  if (const std::optional<std::string> ca = lookup("VELNARD_MQTT_CA"); ca && !ca->empty()) {
    if (!environment.broker.tls) {
      return refuse("VELNARD_MQTT_CA", *ca, "it is for a broker reached with mqtts://");
    }
    environment.ca_file = *ca;
  }
  return environment;
}

}  // namespace velnard::net
