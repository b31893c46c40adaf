// The access token that a client shows to be let in: read from a file only its owner can read
// (or from VELNARD_WEB_TOKEN), compared in time that does not depend on how much of it a guess
// got right.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velnard::web {

inline constexpr std::size_t kMinimumTokenLength = 16;
inline constexpr const char* kTokenVariable = "VELNARD_WEB_TOKEN";

struct TokenSource {
  std::filesystem::path file;      // empty: none
  const char* variable = nullptr;  // the value of VELNARD_WEB_TOKEN, or null
};

struct LoadedToken {
  std::optional<std::string> token;  // none given
  std::string error;                 // empty when the token (or its absence) is good
};

LoadedToken load_access_token(const TokenSource& source);

// Whether `given` is the token. The time taken depends on the token's length only.
bool token_matches(std::string_view given, std::string_view token);

// The token of "Authorization: Bearer TOKEN", or of the cookie kTokenCookie in a Cookie header;
// empty when there is none.
std::string bearer_token(std::string_view authorization);
std::string cookie_token(std::string_view cookie_header);

inline constexpr const char* kTokenCookie = "velnard_token";

}  // namespace velnard::web
