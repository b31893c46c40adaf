/*
 * Feeds argument lists and listen addresses to the option parser and compares what comes back; no
 * server is started. parse_web_options reports trouble through the error string in its result, so
 * a good command line is one that leaves it empty, while parse_listen_address is also tried alone
 * through its output arguments. The tests go from defaults and full command lines, through single
 * addresses, to refusals.
 */
#include "web/web_options.h"

#include <gtest/gtest.h>

namespace velnard::web {
namespace {

TEST(WebOptions, DefaultsAndEveryForm) {
  const ParsedWebOptions defaults = parse_web_options({});
  EXPECT_EQ(defaults.error, "");
  EXPECT_EQ(defaults.options.folder, ".");
  EXPECT_EQ(defaults.options.listen.host, "127.0.0.1");
  EXPECT_EQ(defaults.options.listen.port, 8742);
  EXPECT_TRUE(defaults.options.listen.loopback);
  EXPECT_EQ(defaults.options.page, "page.png");
  EXPECT_EQ(defaults.options.max_clients, 32u);
  EXPECT_EQ(defaults.options.beam_width, "");

  // Both rows must give the same options: the first puts FOLDER first and the values in arguments
  // of their own, the second joins them with = and puts FOLDER after --. The beam width stays
  // text, so it is compared as "2.5".
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"night", "--listen", "0.0.0.0:80", "--token-file", "t", "--page", "p.png",
            "--max-clients", "4", "--cache", "c", "--viewer", "v", "--beam-width", "2.5"},
           {"--listen=0.0.0.0:80", "--token-file=t", "--page=p.png", "--max-clients=4", "--cache=c",
            "--viewer=v", "--beam-width=2.5", "--", "night"}}) {
    const ParsedWebOptions p = parse_web_options(args);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.options.folder, "night");
    EXPECT_EQ(p.options.listen.host, "0.0.0.0");
    EXPECT_EQ(p.options.listen.port, 80);
    EXPECT_FALSE(p.options.listen.loopback);
    EXPECT_EQ(p.options.token_file, "t");
    EXPECT_EQ(p.options.page, "p.png");
    EXPECT_EQ(p.options.max_clients, 4u);
    EXPECT_EQ(p.options.cache, "c");
    EXPECT_EQ(p.options.viewer, "v");
    EXPECT_EQ(p.options.beam_width, "2.5");
  }
}

TEST(WebOptions, ListenAddresses) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool loopback;
  };
  for (const Case& c :
       {Case{"127.0.0.1:0", "127.0.0.1", 0, true}, Case{"127.1.2.3:8742", "127.1.2.3", 8742, true},
        Case{"localhost:9000", "127.0.0.1", 9000, true}, Case{"[::1]:8742", "::1", 8742, true},
        Case{"[::ffff:127.0.0.1]:1", "::ffff:127.0.0.1", 1, true},
        Case{"0.0.0.0:8742", "0.0.0.0", 8742, false},
        Case{"192.168.1.20:65535", "192.168.1.20", 65535, false},
        Case{"[::]:8742", "::", 8742, false}}) {
    ListenAddress address;
    std::string error;
    ASSERT_TRUE(parse_listen_address(c.text, address, error)) << c.text << ": " << error;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address.loopback, c.loopback) << c.text;
  }
}

TEST(WebOptions, UsageErrors) {
  for (const auto& [args, error] :
       std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{"a", "b"}, "only one FOLDER"},
           {{"--listen"}, "--listen needs a value"},
           {{"--listen", "8742"}, "--listen takes ADDR:PORT"},
           {{"--listen", "127.0.0.1:65536"}, "the port is a number from 0 to 65535"},
           {{"--listen", "127.0.0.1:"}, "the port is a number"},
           {{"--listen", "station.local:8742"}, "is not a numeric address"},
           {{"--listen", "::1:8742"}, "is not a numeric address"},
           {{"--token", "secret"}, "every user of this machine"},
           {{"--token-file="}, "--token-file needs a value"},
           {{"--max-clients", "0"}, "--max-clients takes a number from 1 to 512"},
           {{"--max-clients", "many"}, "--max-clients takes"},
           {{"--beam-width", "0"}, "--beam-width takes the beam width in degrees"},
           {{"--beam-width", "wide"}, "--beam-width takes"},
           {{"--help=yes"}, "unknown option"},
           {{"-x"}, "unknown option \"-x\""}}) {
    const ParsedWebOptions p = parse_web_options(args);
    // A fragment is enough, so the wording around it may change. Arguments that were accepted fail
    // here too, since an empty error contains none of these fragments.
    EXPECT_NE(p.error.find(error), std::string::npos) << p.error;
  }
}

}  // namespace
}  // namespace velnard::web
