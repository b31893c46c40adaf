/*
 * Turns velnard-web's command line into a WebOptions and holds its help text. parse_web_options
 * walks the arguments one at a time and stops at the first one it refuses, leaving the reason in
 * the error of the result it returns. The listen address has its own parser, which besides
 * splitting host from port works out whether the address is loopback. No file, folder or socket is
 * touched here: paths are stored as typed.
 */
#include "web/web_options.h"

#include <arpa/inet.h>

#include "viewer/view_options.h"

namespace velnard::web {

using options::OptionWalker;
using options::parse_count;

// The defaults and limits quoted here are typed by hand, so a change to kDefaultPort,
// kDefaultMaxClients or the range checked for --max-clients has to be repeated in this text.
const char kWebHelp[] =
    "Usage: velnard-web [FOLDER] [--listen ADDR:PORT] [--token-file FILE] [options]\n"
    "Serves a read-only web page over the observing folder FOLDER (default: the current\n"
    "folder) in which VELNARD runs: the live page, tonight's detections, the power log,\n"
    "velnard-view's pictures and candidates, downloads of the files, and a JSON API.\n"
    "\n"
    "      --listen ADDR:PORT  where to listen (default 127.0.0.1:8742; [::1]:8742 for\n"
    "                          IPv6; port 0 takes a free one). An address other than\n"
    "                          loopback needs an access token.\n"
    "      --token-file FILE   the access token: the first line of FILE, which only its\n"
    "                          owner may read; or give it in VELNARD_WEB_TOKEN. At least\n"
    "                          16 of A-Z a-z 0-9 . _ ~ - (openssl rand -hex 16 makes one)\n"
    "      --page NAME         the picture in FOLDER that VELNARD_SCREEN=png:NAME writes\n"
    "                          (default page.png)\n"
    "      --cache DIR         where velnard-view draws its pictures (default\n"
    "                          ~/.cache/velnard-web/...); never inside FOLDER\n"
    "      --viewer PATH       the velnard-view program (default: beside velnard-web)\n"
    "      --max-clients N     requests answered at once (default 32); a client that\n"
    "                          sends or reads slowly holds none of them\n"
    "      --beam-width DEG    the antenna's beam width in degrees (default 5), with\n"
    "                          which velnard-view finds the candidates shown\n"
    "  -h, --help              show this text and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Nothing in FOLDER is written or changed. Exit status: 0 after SIGINT or SIGTERM,\n"
    "1 on a usage error or when the folder, the address or the token cannot be used.\n";

// Every refusal returns before the first write to `address`, so on false the caller's value is
// unchanged.
bool parse_listen_address(std::string_view text, ListenAddress& address, std::string& error) {
  // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:8742"
  // splits into "[::1]" and "8742". A bare "::1" splits into ":" and "1", and is then refused as a
  // host.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error =
        "--listen takes ADDR:PORT, for example 127.0.0.1:8742 (not \"" + std::string(text) + "\")";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  std::size_t port = 0;
  if (!parse_count(port_text, port) || port > 65535) {
    error =
        "--listen: the port is a number from 0 to 65535 (not \"" + std::string(port_text) + "\")";
    return false;
  }
  // The length test comes first because front() and back() are undefined on an empty view, which
  // is what ":8742" leaves as host.
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string name(host);
  in_addr v4{};
  in6_addr v6{};
  if (name == "localhost") {
    address.host = "127.0.0.1";
    address.loopback = true;
  } else if (!bracketed && inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    address.host = name;
    address.loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (bracketed && inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    address.host = name;
    address.loopback =
        IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  } else {
    // A name would be looked up, and could stand for more than one machine.
    error = "--listen: \"" + name +
            "\" is not a numeric address (use 127.0.0.1, 0.0.0.0, [::1], [::] or localhost)";
    return false;
  }
  address.port = static_cast<int>(port);
  return true;
}

ParsedWebOptions parse_web_options(const std::vector<std::string_view>& args) {
  ParsedWebOptions parsed;
  WebOptions& options = parsed.options;
  bool folder_given = false;
  OptionWalker walk(args);
  while (walk.next()) {
    const std::string_view arg = walk.name();
    // An empty value is refused because an empty token_file, cache or viewer in WebOptions means
    // the option was not given.
    const auto needs_text = [&] {
      if (!walk.take_value(parsed.error)) return false;
      if (walk.value().empty()) parsed.error = std::string(arg) + " needs a value";
      return !walk.value().empty();
    };
    if (walk.operand()) {
      if (!walk.only_operand("FOLDER", folder_given, parsed.error)) return parsed;
      options.folder = std::string(walk.argument());
    } else if (arg == "--listen") {
      if (!walk.take_value(parsed.error) ||
          !parse_listen_address(walk.value(), options.listen, parsed.error)) {
        return parsed;
      }
    } else if (arg == "--token") {
      // Every user of the machine can read a process's command line (ps, /proc).
      parsed.error =
          "--token would show the token to every user of this machine (ps); put it in a file "
          "only you can read and give --token-file FILE, or set VELNARD_WEB_TOKEN";
      return parsed;
    } else if (arg == "--token-file") {
      if (!needs_text()) return parsed;
      options.token_file = std::string(walk.value());
    } else if (arg == "--page") {
      if (!needs_text()) return parsed;
      options.page = std::string(walk.value());
    } else if (arg == "--cache") {
      if (!needs_text()) return parsed;
      options.cache = std::string(walk.value());
    } else if (arg == "--viewer") {
      if (!needs_text()) return parsed;
      options.viewer = std::string(walk.value());
    } else if (arg == "--max-clients") {
      if (!walk.take_value(parsed.error)) return parsed;
      // The number is parsed straight into the options, so after a refusal max_clients can hold
      // the rejected value, such as 513; check the error before using it.
      if (!parse_count(walk.value(), options.max_clients) || options.max_clients < 1 ||
          options.max_clients > 512) {
        parsed.error = walk.refusal("a number from 1 to 512");
        return parsed;
      }
    } else if (arg == "--beam-width") {
      // `width` serves only the check and is then dropped.
      double width = 0;
      if (!view::take_beam_width(walk, width, parsed.error)) return parsed;
      // Handed on as written: velnard-view reads it as it was checked here.
      options.beam_width = std::string(walk.value());
    } else if (!walk.help_version_or_unknown(options.help, options.version, parsed.error)) {
      return parsed;
    }
  }
  return parsed;
}

}  // namespace velnard::web
