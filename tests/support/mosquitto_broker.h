// A real Mosquitto broker on a free loopback port, with its configuration, persistence and
// log in a folder of the test's, which a test can stop and start again on the same port.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/loopback_port.h"
#include "support/run_program.h"

namespace velnard::testing {

struct BrokerOptions {
  // Users and their passwords: a password file, and no anonymous clients.
  std::map<std::string, std::string> users;
  std::string acl;  // the text of an ACL file, when given
  // A second listener, with TLS, on tls_port(): this certificate and key.
  std::filesystem::path certfile;
  std::filesystem::path keyfile;
  std::size_t max_packet_bytes = 0;  // 0: the broker's default
};

class MosquittoBroker {
 public:
  static constexpr const char* kProgram = "/usr/sbin/mosquitto";
  static constexpr const char* kPasswordTool = "/usr/bin/mosquitto_passwd";
  static bool available() { return access(kProgram, X_OK) == 0; }

  explicit MosquittoBroker(std::filesystem::path dir, BrokerOptions options = {})
      : dir_(std::move(dir)),
        options_(std::move(options)),
        port_(free_loopback_port()),
        tls_port_(options_.certfile.empty() ? 0 : free_loopback_port()) {
    std::filesystem::create_directories(dir_);
    write_configuration();
  }
  ~MosquittoBroker() { kill_now(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  std::string tls_url() const { return "mqtts://127.0.0.1:" + std::to_string(tls_port_); }
  std::string log() const { return slurp(dir_ / "mosquitto.log"); }
  bool running() const { return pid_ > 0; }

  // Starts the broker and waits until it takes connections; false if it does not.
  bool start() {
    kill_now();
    const std::string conf = (dir_ / "mosquitto.conf").string();
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(kProgram, kProgram, "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ended: it could not have its port or read its configuration.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (loopback_accepts(port_) && (tls_port_ == 0 || loopback_accepts(tls_port_))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill_now();
    return false;
  }

  // As an administrator stops it: the broker saves its sessions and queued messages.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // As a crash would.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void write_configuration() {
    std::ofstream conf(dir_ / "mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "persistence true\n"
         // Started as root, the broker would become the user "mosquitto", who cannot write here.
         << "user " << getpwuid(geteuid())->pw_name << "\n"
         << "persistence_location " << dir_.string() << "/\n"
         << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
         << "log_type error\nlog_type warning\nlog_type notice\n"
         // Every message is kept for a client that reads slowly (by default the broker drops
         // those past 1000): what a client misses is then the program's doing, not a loaded
         // machine's.
         << "max_queued_messages 0\n";
    if (options_.users.empty()) {
      conf << "allow_anonymous true\n";
    } else {
      const std::filesystem::path passwords = dir_ / "passwords";
      for (const auto& [user, password] : options_.users)
        add_user(passwords, user, password);
      conf << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
    }
    if (!options_.acl.empty()) {
      std::ofstream(dir_ / "acl") << options_.acl;
      conf << "acl_file " << (dir_ / "acl").string() << "\n";
    }
    if (options_.max_packet_bytes > 0) {
      conf << "max_packet_size " << options_.max_packet_bytes << "\n";
    }
    if (!options_.certfile.empty()) {
      conf << "listener " << tls_port_ << " 127.0.0.1\ncertfile " << options_.certfile.string()
           << "\nkeyfile " << options_.keyfile.string() << "\n";
    }
  }

  // mosquitto_passwd, which writes the password hashed.
  static void add_user(const std::filesystem::path& file, const std::string& user,
                       const std::string& password) {
    const bool exists = std::filesystem::exists(file);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (exists) {
        execl(kPasswordTool, kPasswordTool, "-b", file.c_str(), user.c_str(), password.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(kPasswordTool, kPasswordTool, "-c", "-b", file.c_str(), user.c_str(),
              password.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
  }

  std::filesystem::path dir_;
  BrokerOptions options_;
  int port_;
  int tls_port_;
  pid_t pid_ = -1;
};

}  // namespace velnard::testing
