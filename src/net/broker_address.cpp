/*
 * Turns an address text into host, port and TLS flag, and back into text. Parsing works from the
 * outside in: the scheme goes first and sets the default port, then one trailing slash, then the
 * port, and what is left is the host. The bracketed and the plain form share the final host and
 * port checks.
 */
#include "net/broker_address.h"

#include <charconv>

namespace velnard::net {

namespace {

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Dots admit the mixed form with an IPv4 tail; a '%' zone suffix is refused.
bool ipv6_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

}  // namespace

std::optional<BrokerAddress> parse_broker_address(std::string_view text, std::string& error) {
  BrokerAddress broker;
  if (text.starts_with("mqtt://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("mqtts://")) {
    text.remove_prefix(8);
    broker.tls = true;
    broker.port = kMqttTlsPort;
  } else {
    error = "takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return std::nullopt;
  }
  if (text.ends_with('/')) text.remove_suffix(1);
  // An '@' anywhere in the rest refuses the address, and the error does not repeat the text.
  if (text.find('@') != std::string_view::npos) {
    error =
        "must not hold a user name or password; put them in a file named by "
        "VELNARD_MQTT_AUTH";
    return std::nullopt;
  }
  // The port text, when a ':' gives one.
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      error = "has an IPv6 address without its closing ']'";
      return std::nullopt;
    }
    // For [::1]:1884 the ']' is at 4, so the host is the 3 characters from 1 on and rest is :1884.
    broker.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      error = "has something other than :PORT after the address";
      return std::nullopt;
    }
    if (!rest.empty()) port = rest.substr(1);
    for (char c : broker.host) {
      if (!ipv6_character(c)) broker.host.clear();
    }
    // Brackets are for IPv6 alone: a name or an IPv4 address inside them has no colon and is
    // refused.
    if (broker.host.find(':') == std::string::npos) broker.host.clear();
  } else {
    // Without a colon, substr takes the whole text. An IPv6 address without brackets is cut at its
    // last colon and fails on the colons left in the host.
    const std::size_t colon = text.rfind(':');
    broker.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    for (char c : broker.host) {
      if (!host_character(c)) broker.host.clear();
    }
  }
  if (broker.host.empty()) {
    error = "needs a host name or address (letters, digits, '-', '.'; an IPv6 address in [ ])";
    return std::nullopt;
  }
  // No colon keeps the default port of the scheme; a colon with nothing after it is refused below.
  if (!port) return broker;
  int value = 0;
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
  // The number must reach the end of the text, so 1883x is refused, as are 0 and 65536.
  if (port->empty() || ec != std::errc{} || end != port->data() + port->size() || value < 1 ||
      value > 65535) {
    error = "has a port that is not a number from 1 to 65535";
    return std::nullopt;
  }
  broker.port = value;
  return broker;
}

std::string address_text(const BrokerAddress& broker) {
  // A parsed host holds a colon only when it is IPv6, so the text parses back to the same broker.
  const bool ipv6 = broker.host.find(':') != std::string::npos;
  return std::string(broker.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" : "") + broker.host +
         (ipv6 ? "]" : "") + ":" + std::to_string(broker.port);
}

}  // namespace velnard::net
