/*
 * Reads a user name and a password from a file, and refuses one that is not regular, is open to
 * other users or belongs to someone else. The checks use the open descriptor, so the file checked
 * is the file read even if the path changes meanwhile. The content passes through one buffer,
 * which is wiped on success and on failure.
 */
#include "net/credentials.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnard::net {

namespace {

// Far more than a user name and a password need.
constexpr std::size_t kMaxFileBytes = 4096;

// The compiler may drop a plain memset on memory about to be freed, but not explicit_bzero. It
// must come before clear(), which sets the size to 0.
void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

Credentials::~Credentials() {
  wipe(password);
}

std::optional<Credentials> read_credentials(const std::filesystem::path& file, std::string& error) {
  const std::string name = file.string();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  // For failures while fd is open. The message is built before the call, so errno is read before
  // close() can change it.
  const auto fail = [&](std::string why) -> std::optional<Credentials> {
    wipe(text);
    close(fd);
    error = std::move(why);
    return std::nullopt;
  };
  if (fstat(fd, &info) != 0) return fail("cannot read " + name + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(name + " is not a file");
  if (info.st_mode & (S_IRWXG | S_IRWXO)) {
    return fail(name + " can be read or changed by other users; make it private with: chmod 600 " +
                name);
  }
  if (info.st_uid != geteuid()) return fail(name + " belongs to another user");
  // Sized once, so the string does not grow while reading and leave an unwiped copy. The extra
  // byte tells a file of 4096 bytes from a longer one.
  text.resize(kMaxFileBytes + 1);
  std::size_t size = 0;
  for (;;) {
    const ssize_t got = read(fd, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("cannot read " + name + ": " + std::strerror(errno));
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size == text.size()) break;
  }
  if (size > kMaxFileBytes) return fail(name + " is longer than a user name and a password");
  text.resize(size);
  close(fd);

  Credentials credentials;
  // Without a newline the whole text is the user name and the password stays empty, which is
  // accepted.
  const std::size_t end_of_user = text.find('\n');
  // Copied in place, so that no temporary copy of the password is left behind.
  credentials.user.assign(text, 0, end_of_user);
  if (end_of_user != std::string::npos) {
    // With a user of 3 characters and a password of 6, the newlines are at 3 and 10, and 10 - 3 -
    // 1 = 6.
    const std::size_t end_of_password = text.find('\n', end_of_user + 1);
    credentials.password.assign(text, end_of_user + 1,
                                end_of_password == std::string::npos
                                    ? std::string::npos
                                    : end_of_password - end_of_user - 1);
  }
  wipe(text);
  for (std::string* field : {&credentials.user, &credentials.password}) {
    // Left by CRLF line ends; it must go before the check below, which refuses control characters.
    if (field->ends_with('\r')) field->pop_back();
  }
  if (credentials.user.empty()) {
    error = name + " has no user name on its first line";
    return std::nullopt;
  }
  for (const std::string* field : {&credentials.user, &credentials.password}) {
    // Unsigned, because the bytes of UTF-8 text could otherwise be negative and count as below
    // 0x20.
    for (unsigned char c : *field) {
      if (c < 0x20 || c == 0x7F) {
        error = name + " holds a control character in its user name or password";
        return std::nullopt;
      }
    }
  }
  return credentials;
}

}  // namespace velnard::net
