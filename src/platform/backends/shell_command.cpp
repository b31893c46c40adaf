#include "platform/backends/shell_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace velnard {

namespace {

bool is_bare_name(const char* line) {
  if (!*line || std::strcmp(line, ".") == 0 || std::strcmp(line, "..") == 0) return false;
  for (const char* c = line; *c; ++c) {
    const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                       (*c >= '0' && *c <= '9') || std::strchr("_.+-", *c);
    if (!plain) return false;
  }
  return true;
}

// True when a PATH directory holds an executable file of that name (an empty
// entry is the current directory, as for the shell). Without PATH the shell's
// own default applies, so the shell is left to decide.
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return true;
  for (;;) {
    const char* end = std::strchr(path, ':');
    std::string dir(path, end ? static_cast<std::size_t>(end - path) : std::strlen(path));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0)
      return true;
    if (!end) return false;
    path = end + 1;
  }
}

}  // namespace

void ShellCommand::report(const char* command_line, const char* why) {
  if (reported_) return;
  reported_ = true;
  console_.warn(std::string("velnard: the command ") + command_line + " " + why +
                "; the scan goes on without it");
}

int ShellCommand::run(const char* command_line) {
  if (is_bare_name(command_line) && !on_path(command_line)) {
    report(command_line, "is not an executable file in any PATH directory");
    return -1;
  }
  // The command writes where the program does: not into the live line.
  console_.clear_status();
  std::fflush(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The command starts with ordinary signal handling whatever the program set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGXFSZ, SIGCHLD})
    sigaddset(&defaults, signal_number);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string shell = "sh", option = "-c", line = command_line;
  char* argv[] = {shell.data(), option.data(), line.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    report(command_line, (std::string("cannot be started (") + std::strerror(error) + ")").c_str());
    return -1;
  }
  // Waits it out; a signal (Ctrl-C reaches the command too) interrupts the wait only.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velnard
