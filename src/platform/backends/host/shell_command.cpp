#include "platform/backends/host/shell_command.h"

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
#include <string_view>
#include <vector>

#include "platform/backends/host/signal_keys.h"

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

bool is_executable_file(const std::string& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0;
}

// The executable file of that name in the first PATH directory that holds one
// (an empty entry is the current directory, as for the shell); empty for none.
std::string on_path(const std::string& name, const char* path) {
  for (;;) {
    const char* end = std::strchr(path, ':');
    std::string dir(path, end ? static_cast<std::size_t>(end - path) : std::strlen(path));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(file)) return file;
    if (!end) return "";
    path = end + 1;
  }
}

// Why a script cannot run, as the kernel would refuse it: the interpreter its
// "#!" line names is not there (or, for env, the program env is to find on PATH).
// Empty when it can, or is no script.
std::string interpreter_missing(const std::string& file, const char* path) {
  std::FILE* script = std::fopen(file.c_str(), "rb");
  if (!script) return "";
  char head[256] = {};
  const std::size_t n = std::fread(head, 1, sizeof head - 1, script);
  std::fclose(script);
  if (n < 2 || head[0] != '#' || head[1] != '!') return "";
  std::vector<std::string> words;
  std::string word;
  for (const char* c = head + 2; *c && *c != '\n'; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.empty()) return "its #! line names no interpreter";
  if (!is_executable_file(words[0])) return "its interpreter " + words[0] + " is not there";
  if (words[0].ends_with("/env")) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with('-') || words[i].find('=') != std::string::npos) continue;
      if (words[i].find('/') == std::string::npos && on_path(words[i], path).empty())
        return "its interpreter " + words[i] + " is not in any PATH directory";
      break;
    }
  }
  return "";
}

// The program's environment with `added` in place of variables of the same name.
std::vector<std::string> environment_with(const std::vector<CommandVariable>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const CommandVariable& variable : added)
      replaced = replaced || name == variable.name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const CommandVariable& variable : added)
    entries.push_back(variable.name + "=" + variable.value);
  return entries;
}

// Starts /bin/sh with `argv` and `envp` in a process group of its own, with
// ordinary signal handling whatever the program set up, input from /dev/null
// and no descriptor beyond 0..2 (with `quiet`, none but /dev/null at all). 0 or
// the error number.
int spawn_shell(char* const argv[], char* const envp[], bool quiet, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGXFSZ, SIGCHLD,
                            SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, signal_number);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  // Its own group, so that everything it starts can be ended with the run.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  const int error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Waits the command out; a signal interrupts the wait only (the signal keys
// pass it on to the command's group). The exit status, or -1.
int wait_for(pid_t pid) {
  SignalKeys::set_command_group(pid);
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // A command the end of the run cut short leaves nothing running after it;
  // one that returned by itself keeps what it put in the background.
  if (SignalKeys::command_group_signalled()) SignalKeys::end_command_group();
  SignalKeys::set_command_group(0);
  if (done != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without PATH the shell searches folders of its own choosing: ask it.
bool shell_finds(const char* name) {
  std::string shell = "sh", option = "-c", script = "command -v -- \"$1\"", arg0 = "sh",
              command = name;
  char* argv[] = {shell.data(), option.data(), script.data(), arg0.data(), command.data(), nullptr};
  pid_t pid = 0;
  if (spawn_shell(argv, environ, true, pid) != 0) return true;  // the run itself will say why
  return wait_for(pid) == 0;
}

}  // namespace

void ShellCommand::report(const char* command_line, const char* why) {
  if (reported_) return;
  reported_ = true;
  console_.warn(std::string("velnard: the command ") + command_line + " " + why +
                "; the scan goes on without it");
}

int ShellCommand::run(const char* command_line, const std::vector<CommandVariable>& environment) {
  if (is_bare_name(command_line)) {
    const char* path = std::getenv("PATH");
    const std::string file = path ? on_path(command_line, path) : "";
    if (path ? file.empty() : !shell_finds(command_line)) {
      report(command_line, path ? "is not an executable file in any PATH directory"
                                : "is not found by the shell (PATH is not set)");
      return -1;
    }
    // The shell would say so itself, at every run.
    if (const std::string missing = path ? interpreter_missing(file, path) : ""; !missing.empty()) {
      report(command_line, ("cannot run: " + missing).c_str());
      return -1;
    }
  }
  // The command writes where the program does: not into the live line.
  console_.clear_status();
  std::fflush(nullptr);
  std::string shell = "sh", option = "-c", line = command_line;
  char* argv[] = {shell.data(), option.data(), line.data(), nullptr};
  std::vector<std::string> entries = environment_with(environment);
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (const int error = spawn_shell(argv, envp.data(), false, pid); error != 0) {
    report(command_line, (std::string("cannot be started (") + std::strerror(error) + ")").c_str());
    return -1;
  }
  return wait_for(pid);
}

}  // namespace velnard
