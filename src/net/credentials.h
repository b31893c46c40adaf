// The broker's user name and password, from the file VELNARD_MQTT_AUTH names:
//
//   station-dl1abc        line 1: the user name
//   correct horse ...     line 2: the password, the whole line
//
// The file must belong to the user and be readable by nobody else (chmod 600), as ssh asks of
// a private key; the password is never printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velnard::net {

struct Credentials {
  std::string user;
  std::string password;

  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&) = default;
  // The password does not linger in freed memory.
  ~Credentials();
};

// The credentials of the file; otherwise nothing, and `error` says why (a line that names
// the file and never shows its content).
std::optional<Credentials> read_credentials(const std::filesystem::path& file, std::string& error);

}  // namespace velnard::net
