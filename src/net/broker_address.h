// Where the broker is: VELNARD_MQTT=mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnard::net {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttTlsPort = 8883;

struct BrokerAddress {
  std::string host;  // a name or an address; an IPv6 address without its brackets
  int port = kMqttPort;
  bool tls = false;
};

// The broker of an address text; otherwise nothing, and `error` says why in words that go
// after the variable's name. Credentials in the address are refused: they would show in
// the process list and in logs.
std::optional<BrokerAddress> parse_broker_address(std::string_view text, std::string& error);

// mqtts://host:8883, with brackets around an IPv6 address.
std::string address_text(const BrokerAddress& broker);

}  // namespace velnard::net
