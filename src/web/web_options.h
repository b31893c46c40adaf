// velnard-web's command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_walker.h"

namespace velnard::web {

inline constexpr int kDefaultPort = 8742;
inline constexpr std::size_t kDefaultMaxClients = 32;

// Where to listen: a numeric address (IPv4, or IPv6 in brackets) or "localhost", and a port.
struct ListenAddress {
  std::string host = "127.0.0.1";  // as the socket is bound: brackets taken off
  int port = kDefaultPort;         // 0: any free port
  bool loopback = true;            // reachable from this machine only
};

struct WebOptions {
  std::filesystem::path folder = ".";
  ListenAddress listen;
  std::filesystem::path token_file;  // empty: none, or VELNARD_WEB_TOKEN
  std::string page = "page.png";     // the picture VELNARD_SCREEN=png: writes, in the folder
  std::filesystem::path cache;       // empty: the user's cache folder
  std::filesystem::path viewer;      // empty: velnard-view beside velnard-web
  std::size_t max_clients = kDefaultMaxClients;
  std::string beam_width;  // for velnard-view's tests, as given; empty: velnard-view's own
  bool help = false;
  bool version = false;
};

using ParsedWebOptions = options::Parsed<WebOptions>;

// `args` without the program name.
ParsedWebOptions parse_web_options(const std::vector<std::string_view>& args);

// ADDR:PORT, [ADDR]:PORT for IPv6; otherwise nothing, and `error` says why.
bool parse_listen_address(std::string_view text, ListenAddress& address, std::string& error);

extern const char kWebHelp[];

}  // namespace velnard::web
