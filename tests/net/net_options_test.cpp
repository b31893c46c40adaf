#include "net/net_options.h"

#include <gtest/gtest.h>

#include <map>

#include "net/broker_address.h"

namespace velnard::net {
namespace {

TEST(BrokerAddress, ReadsEveryForm) {
  const struct {
    const char* text;
    const char* host;
    int port;
    bool tls;
  } kCases[] = {
      {"mqtt://broker.example.org", "broker.example.org", 1883, false},
      {"mqtt://broker.example.org:1884/", "broker.example.org", 1884, false},
      {"mqtts://10.0.0.2", "10.0.0.2", 8883, true},
      {"mqtts://10.0.0.2:443", "10.0.0.2", 443, true},
      {"mqtt://[::1]", "::1", 1883, false},
      {"mqtts://[2001:db8::7]:8884", "2001:db8::7", 8884, true},
  };
  for (const auto& c : kCases) {
    std::string error;
    const std::optional<BrokerAddress> broker = parse_broker_address(c.text, error);
    ASSERT_TRUE(broker) << c.text << ": " << error;
    EXPECT_EQ(broker->host, c.host);
    EXPECT_EQ(broker->port, c.port);
    EXPECT_EQ(broker->tls, c.tls);
  }
  std::string error;
  EXPECT_EQ(address_text(*parse_broker_address("mqtts://[::1]", error)), "mqtts://[::1]:8883");
}

TEST(BrokerAddress, RefusesWhatCannotWork) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"broker.example.org", "takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
      {"http://broker", "takes mqtt://"},
      {"mqtt://", "needs a host name"},
      {"mqtt://:1883", "needs a host name"},
      {"mqtt://user:secret@broker", "must not hold a user name or password"},
      {"mqtt://broker:0", "a port that is not a number from 1 to 65535"},
      {"mqtt://broker:65536", "not a number from 1 to 65535"},
      {"mqtt://broker:", "not a number from 1 to 65535"},
      {"mqtt://broker:1883x", "not a number"},
      {"mqtt://bro ker", "needs a host name"},
      {"mqtt://broker/topic", "needs a host name"},
      {"mqtt://[::1", "without its closing ']'"},
      {"mqtt://[::1]x", "something other than :PORT"},
      {"mqtt://[host]", "needs a host name"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(parse_broker_address(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
}

std::optional<NetEnvironment> environment(const std::map<std::string, std::string>& vars,
                                          std::string& error,
                                          const std::vector<std::string_view>& args = {}) {
  const ParsedNetOptions parsed = parse_net_options(args);
  EXPECT_EQ(parsed.error, "");
  return read_net_environment(
      parsed.options,
      [&](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      error);
}

TEST(NetEnvironment, TakesTheBrokerStationAndFiles) {
  std::string error;
  const std::optional<NetEnvironment> env =
      environment({{"VELNARD_MQTT", "mqtts://broker:8884"},
                   {"VELNARD_STATION", "DL1ABC"},
                   {"VELNARD_MQTT_AUTH", "/home/dl1abc/.velnard-mqtt"},
                   {"VELNARD_MQTT_CA", "/etc/velnard/ca.crt"}},
                  error);
  ASSERT_TRUE(env) << error;
  EXPECT_EQ(env->broker.host, "broker");
  EXPECT_EQ(env->station, "DL1ABC");
  EXPECT_EQ(env->auth_file, "/home/dl1abc/.velnard-mqtt");
  EXPECT_EQ(env->ca_file, "/etc/velnard/ca.crt");

  // The command line goes before the variables.
  const std::optional<NetEnvironment> given =
      environment({{"VELNARD_MQTT", "mqtt://broker"}, {"VELNARD_STATION", "DL1ABC"}}, error,
                  {"--broker", "mqtts://other:8885", "--station=G4XYZ"});
  ASSERT_TRUE(given) << error;
  EXPECT_EQ(given->broker.host, "other");
  EXPECT_EQ(given->broker.port, 8885);
  EXPECT_EQ(given->station, "G4XYZ");
  ASSERT_TRUE(environment({}, error, {"--broker", "mqtt://b", "--station", "A"})) << error;
}

TEST(NetEnvironment, RefusesWithOneLineNamingTheVariable) {
  const struct {
    std::map<std::string, std::string> vars;
    const char* error;
    std::vector<std::string_view> args = {};
  } kCases[] = {
      {{{"VELNARD_STATION", "A"}}, "no broker: --broker or VELNARD_MQTT names it"},
      {{{"VELNARD_STATION", "A"}},
       "--broker tcp://x is not usable: takes mqtt://",
       {"--broker", "tcp://x"}},
      {{{"VELNARD_MQTT", "mqtt://x"}},
       "--station a/b is not usable: a name of 1 to 32",
       {"--station", "a/b"}},
      {{{"VELNARD_MQTT", "tcp://x"}, {"VELNARD_STATION", "A"}},
       "VELNARD_MQTT=tcp://x is not usable: takes mqtt://"},
      {{{"VELNARD_MQTT", "mqtt://x"}}, "no station name: --station or VELNARD_STATION"},
      {{{"VELNARD_MQTT", "mqtt://x"}, {"VELNARD_STATION", "velnard/#"}},
       "VELNARD_STATION=velnard/# is not usable: a name of 1 to 32"},
      {{{"VELNARD_MQTT", "mqtt://x"}, {"VELNARD_STATION", "A"}, {"VELNARD_MQTT_CA", "ca.crt"}},
       "VELNARD_MQTT_CA=ca.crt is not usable: it is for a broker reached with mqtts://"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(environment(c.vars, error, c.args));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A password given in the address is not printed back.
  std::string error;
  EXPECT_FALSE(
      environment({{"VELNARD_MQTT", "mqtt://me:hunter2@x"}, {"VELNARD_STATION", "A"}}, error));
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

TEST(NetOptions, CommandLine) {
  const ParsedNetOptions p = parse_net_options({"night", "--all"});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.folder, "night");
  EXPECT_TRUE(p.options.all);
  EXPECT_EQ(parse_net_options({}).options.folder, ".");
  EXPECT_TRUE(parse_net_options({"--help"}).options.help);
  EXPECT_NE(parse_net_options({"a", "b"}).error.find("only one FOLDER"), std::string::npos);
  EXPECT_NE(parse_net_options({"--brokers=x"}).error.find("unknown option"), std::string::npos);
  EXPECT_NE(parse_net_options({"--broker"}).error.find("needs a value"), std::string::npos);
  EXPECT_EQ(parse_net_options({}).options.max_age_days, 3);
  EXPECT_EQ(parse_net_options({"--max-age", "0.5"}).options.max_age_days, 0.5);
  for (const char* bad : {"0", "-1", "3d", "40000"}) {
    EXPECT_NE(parse_net_options({"--max-age", bad}).error.find("--max-age takes a number of days"),
              std::string::npos)
        << bad;
  }
  EXPECT_NE(parse_net_options({"--all=yes"}).error.find("unknown option"), std::string::npos);
  EXPECT_EQ(parse_net_options({}).options.beam_width_deg, 5);
  EXPECT_EQ(parse_net_options({"--beam-width", "3"}).options.beam_width_deg, 3);
  EXPECT_EQ(parse_net_options({"--beam-width=2.5", "night"}).options.beam_width_deg, 2.5);
  for (const char* bad : {"0", "181", "3deg", "nan", ""}) {
    EXPECT_NE(parse_net_options({"--beam-width", bad}).error.find("--beam-width takes the beam"),
              std::string::npos)
        << bad;
  }
  EXPECT_NE(parse_net_options({"--beam-width"}).error.find("needs a value"), std::string::npos);
}

}  // namespace
}  // namespace velnard::net
