/*
 * Turns the command line into NetOptions, and those together with a lookup for environment
 * variables into the checked settings a run needs. parse_net_options comes first and stops at the
 * first argument it refuses, with the reason in `parsed.error`. read_net_environment then lets
 * --broker and --station take the place of their variables and returns nothing, with `error` set,
 * when a needed value is missing or unusable. The credentials and CA files are passed on as paths;
 * they are not opened here.
 */
#include "net/net_options.h"

#include "exchange/messages.h"
#include "viewer/view_options.h"

namespace velnard::net {

using options::OptionWalker;

// The defaults named in this text (5 degrees, 3 days, the current folder) repeat the initialisers
// in NetOptions by hand, so a change there needs one here.
const char kNetHelp[] =
    "Usage: velnard-net [FOLDER] [--all] [--beam-width DEG] [--broker URL]\n"
    "                   [--station NAME] [--max-age DAYS]\n"
    "Shares a station's detections and candidates with other stations through an MQTT\n"
    "broker, and hears theirs. Run it beside velnard, in the observing folder FOLDER\n"
    "(default: the current folder); it reads the records VELNARD writes there.\n"
    "\n"
    "      --all             the first time in a folder, also publish the records\n"
    "                        there already (otherwise only what is added from now on)\n"
    "      --beam-width DEG  the antenna's beam width in degrees (default 5), as for\n"
    "                        velnard-view: it finds the candidates with velnard-view's\n"
    "                        tests, and two stations' beams must overlap to confirm one\n"
    "      --broker URL      the broker, in the place of VELNARD_MQTT\n"
    "      --station NAME    this station's name, in the place of VELNARD_STATION\n"
    "      --max-age DAYS    a candidate whose last detection is older than this\n"
    "                        (default 3) is taken off the broker, another station's\n"
    "                        forgotten\n"
    "  -h, --help            show this text and exit\n"
    "  -V, --version         show the version and exit\n"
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
    "Topics: velnard/NAME/detection, velnard/NAME/candidate/ID (retained),\n"
    "velnard/NAME/status (retained).\n"
    "Messages wait in FOLDER/MQTTQUEUE/ while the broker cannot be reached.\n"
    "Exit status: 0 after SIGTERM or Ctrl-C; 1 on a usage error or settings that\n"
    "cannot work.\n";

// On a refused argument the options hold what was read up to it, so a caller has to look at
// `error` before using them.
ParsedNetOptions parse_net_options(const std::vector<std::string_view>& args) {
  ParsedNetOptions parsed;
  NetOptions& options = parsed.options;
  // Kept across the loop so that only_operand can tell a second FOLDER from the first.
  bool folder_given = false;
  OptionWalker walk(args);
  while (walk.next()) {
    if (walk.operand()) {
      if (!walk.only_operand("FOLDER", folder_given, parsed.error)) return parsed;
      options.folder = std::string(walk.argument());
    } else if (walk.name() == "--beam-width") {
      // Read into a local, so that the option keeps its default if the value is refused.
      double width = 0;
      if (!view::take_beam_width(walk, width, parsed.error)) return parsed;
      options.beam_width_deg = width;
    } else if (walk.name() == "--broker" || walk.name() == "--station") {
      // Only the text is taken here; whether it makes a broker address or a station name is
      // decided in read_net_environment, which treats values from the variables the same way.
      if (!walk.take_value(parsed.error)) return parsed;
      (walk.name() == "--broker" ? options.broker : options.station) = std::string(walk.value());
    } else if (walk.name() == "--max-age") {
      // The lower bound is one second written in days: NetRun multiplies by 86400 and rounds, so
      // 1/86400 becomes an age of 1 s and not 0. The upper bound comes to 3153600000 s, which is
      // why ages are kept in 64 bits.
      if (!walk.take_number(1.0 / 86400, 36500, "a number of days above 0, at most 36500",
                            options.max_age_days, parsed.error)) {
        return parsed;
      }
    } else if (walk.is_switch("--all")) {
      options.all = true;
    } else if (!walk.help_version_or_unknown(options.help, options.version, parsed.error)) {
      return parsed;
    }
  }
  return parsed;
}

// The order of the checks decides which message is shown when several settings are wrong: the
// broker, then the station, then the CA. On success `error` is left untouched.
std::optional<NetEnvironment> read_net_environment(const NetOptions& options, const Lookup& lookup,
                                                   std::string& error) {
  NetEnvironment environment;
  // Where a value came from, as the message names it: "--broker URL" or "VELNARD_MQTT=URL".
  const auto refuse = [&](bool option, const char* option_name, const char* variable,
                          const std::string& value, const std::string& why) {
    // A station name a/b given as an option reads "--station a/b is not usable: ...", and from the
    // environment "VELNARD_STATION=a/b is not usable: ...".
    error = (option ? std::string(option_name) + " " : std::string(variable) + "=") +
            exchange::printable(value) + " is not usable: " + why;
    // The lambda's result is a bare nullopt, which converts to the function's return type, so
    // callers can write `return refuse(...)`.
    return std::nullopt;
  };
  // An option that was given wins even if its text is empty: the variable is then not looked up,
  // and the check below refuses it.
  const std::optional<std::string> broker =
      options.broker ? options.broker : lookup("VELNARD_MQTT");
  if (!broker || broker->empty()) {
    error =
        "no broker: --broker or VELNARD_MQTT names it, mqtt://HOST[:PORT] or "
        "mqtts://HOST[:PORT]";
    return std::nullopt;
  }
  std::string why;
  const std::optional<BrokerAddress> address = parse_broker_address(*broker, why);
  // An address with credentials in it is not repeated: it would print the password.
  if (!address) {
    return refuse(options.broker.has_value(), "--broker", "VELNARD_MQTT",
                  broker->find('@') == std::string::npos ? *broker : "...", why);
  }
  environment.broker = *address;

  const std::optional<std::string> station =
      options.station ? options.station : lookup("VELNARD_STATION");
  if (!station || station->empty()) {
    error =
        "no station name: --station or VELNARD_STATION names this station in the topics "
        "(a call sign, say)";
    return std::nullopt;
  }
  // The name becomes a topic level and part of the MQTT client id; a '/' in it would add a level,
  // and '+' or '#' are wildcards that a published topic may not hold.
  if (!exchange::valid_station_name(*station)) {
    return refuse(options.station.has_value(), "--station", "VELNARD_STATION", *station,
                  "a name of 1 to 32 letters, digits, '-' and '_' (it is a topic level)");
  }
  environment.station = *station;

  // An empty variable counts as an unset one, here and for the CA below.
  if (const std::optional<std::string> auth = lookup("VELNARD_MQTT_AUTH"); auth && !auth->empty()) {
    environment.auth_file = *auth;
  }
  if (const std::optional<std::string> ca = lookup("VELNARD_MQTT_CA"); ca && !ca->empty()) {
    // This needs the parsed broker, so it has to stay after parse_broker_address. A CA for a
    // connection without TLS is refused instead of being silently ignored.
    if (!environment.broker.tls) {
      return refuse(false, "", "VELNARD_MQTT_CA", *ca, "it is for a broker reached with mqtts://");
    }
    environment.ca_file = *ca;
  }
  return environment;
}

}  // namespace velnard::net
