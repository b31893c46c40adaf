/*
 * Loads the access token from a variable or a file and compares it with what a request presents.
 * Loading ends with a token, with an error, or with neither when no source is given. The two
 * header functions only extract the text a client sent; token_matches decides whether it is right.
 */
#include "web/access_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnard::web {

namespace {

// Characters that pass unchanged through a URL, a header and a cookie.
bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

std::string_view trimmed(std::string_view text) {
  // A carriage return is dropped at the end too, so a file with CRLF line ends works.
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  return text;
}

// The messages name the source but do not repeat the token, so it does not end up in a log.
std::string check_token(std::string_view token, const std::string& where) {
  if (token.size() < kMinimumTokenLength) {
    return "the token in " + where + " is shorter than " + std::to_string(kMinimumTokenLength) +
           " characters (openssl rand -hex 16 makes a good one)";
  }
  for (char c : token) {
    if (!is_token_character(c)) {
      return "the token in " + where + " may hold only A-Z a-z 0-9 . _ ~ -";
    }
  }
  return {};
}

}  // namespace

LoadedToken load_access_token(const TokenSource& source) {
  LoadedToken loaded;
  // A variable that is set but empty counts as given: it conflicts with a file here, and alone it
  // goes on to the length check.
  if (!source.file.empty() && source.variable != nullptr) {
    loaded.error = std::string("give the token once: --token-file or ") + kTokenVariable;
    return loaded;
  }
  if (source.variable != nullptr) {
    const std::string_view token = trimmed(source.variable);
    loaded.error = check_token(token, kTokenVariable);
    if (loaded.error.empty()) loaded.token = std::string(token);
    return loaded;
  }
  if (source.file.empty()) return loaded;

  const std::string name = source.file.string();
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    loaded.error = "cannot read the token file " + name + ": " + std::strerror(errno);
    return loaded;
  }
  struct stat st {};
  std::string text;
  // The checks look at the open descriptor, not the name, so they hold for the very file that is
  // read even if the name is pointed elsewhere meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    loaded.error = "the token file " + name + " is not a plain file";
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    loaded.error = "the token file " + name + " can be read by other users; chmod 600 " + name;
  } else {
    char buffer[512];
    ssize_t n = 0;
    // Reading stops once 4096 bytes are held, so a huge file is not loaded. A negative n
    // afterwards can only mean a failed read.
    while (text.size() < 4096 && (n = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) loaded.error = "cannot read the token file " + name + ": " + std::strerror(errno);
  }
  close(fd);
  if (!loaded.error.empty()) return loaded;
  // Only the first line counts; without a line feed the whole text is taken.
  const std::string_view token = trimmed(std::string_view(text).substr(0, text.find('\n')));
  loaded.error = check_token(token, "the token file " + name);
  if (loaded.error.empty()) loaded.token = std::string(token);
  return loaded;
}

bool token_matches(std::string_view given, std::string_view token) {
  // Every character of the token is looked at, whatever was given; a shorter or longer guess
  // differs in its length.
  unsigned difference = given.size() == token.size() ? 0u : 1u;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    // Differences are gathered with OR, so a later match cannot cancel an earlier mismatch.
    difference |= g ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

// The scheme's case does not matter: "bearer abc" gives "abc". Another scheme, or no text after
// it, gives an empty string.
std::string bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return {};
    }
  }
  return std::string(trimmed(authorization.substr(kScheme.size())));
}

std::string cookie_token(std::string_view cookie_header) {
  const std::string_view name = kTokenCookie;
  while (!cookie_header.empty()) {
    const std::size_t end = cookie_header.find(';');
    std::string_view pair = trimmed(cookie_header.substr(0, end));
    // The '=' must follow the name directly, so a cookie whose longer name merely begins the same
    // way is passed over. The size test comes first to keep the index in range.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    cookie_header.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace velnard::web
