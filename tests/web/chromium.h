// Headless Chromium driven over its DevTools pipe: commands go in on its file descriptor 3
// and answers and events come back on 4, JSON messages ended by a NUL byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velnard::web::testing {

// Owns one browser process, the two pipes to it and its profile folder, from constructor to
// destructor. Calls block: call() and wait_event() both draw messages from next() and put aside in
// events_ what they were not waiting for. Nothing is locked, so one object belongs to one thread.
class Chromium {
 public:
  Chromium(int width, int height) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velnard-chromium-XXXXXX").string();
    // mkdtemp writes the chosen name into pattern itself, which is why it gets a mutable buffer.
    profile_ = mkdtemp(pattern.data());
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("no pipes");
    std::vector<std::string> args = {
        "/usr/bin/chromium",
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--force-device-scale-factor=1",
        "--window-size=" + std::to_string(width) + "," + std::to_string(height),
        "--user-data-dir=" + profile_.string(),
        "--remote-debugging-pipe",
        "about:blank"};
    // Chromium refuses to start its sandbox as root. The option goes in behind the program's path,
    // which must stay first.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    // The pointers lead into the strings of args, so args must not change from here until execv.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // fd 3 reads the commands, fd 4 writes the answers.
      const int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
      // Both ends were first copied to descriptors of 10 or more. The pipes may themselves have
      // got 3 or 4, and a direct dup2 could then overwrite an end that is still needed.
      dup2(in, 3);
      dup2(out, 4);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // This closes the copies above and the parent's ends inherited by the child. Had the browser
      // kept the writing end of its own command pipe, it would never see that pipe close.
      for (int fd = 5; fd < 1024; ++fd)
        close(fd);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test program.
      _exit(127);
    }
    // The parent gives up the child's ends; while it held answers[1] open, read() would not report
    // the end when the browser dies.
    close(commands[0]);
    close(answers[1]);
    to_ = commands[1];
    from_ = answers[0];
  }

  // Asks the browser to close, gives it five more seconds to end, then kills it. The process is
  // reaped before its profile is removed, as it could still be writing there.
  ~Chromium() {
    if (pid_ > 0) {
      try {
        // A browser that has already gone makes this throw, and an exception must not leave the
        // destructor.
        call("Browser.close", {}, "", 5);
      } catch (const std::exception&) {
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    close(to_);
    close(from_);
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Sends a command and waits for its answer; events that come meanwhile are kept.
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& session = "", int timeout_s = 30) {
    // A fresh number for each command tells its answer apart from events and from a late answer to
    // a command that timed out.
    const int id = ++last_id_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    // Without a session the command goes to the browser itself, not to a tab.
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump() + '\0';
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("chromium is gone");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
      nlohmann::json answer = next(deadline);
      if (answer.contains("id") && answer["id"] == id) {
        if (answer.contains("error")) throw std::runtime_error(method + ": " + answer.dump());
        return answer["result"];
      }
      events_.push_back(std::move(answer));
    }
  }

  // The first event of that name (kept or still to come).
  nlohmann::json wait_event(const std::string& method, int timeout_s = 30) {
    // One deadline for the whole wait: other events that arrive do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)["method"] == method) {
          nlohmann::json event = std::move(*it);
          // The event is taken out, so a second wait for the same name finds the next one.
          events_.erase(it);
          return event;
        }
      }
      events_.push_back(next(deadline));
    }
  }

  // Events of that name that came so far.
  std::vector<nlohmann::json> events(const std::string& method) const {
    // Reads nothing from the pipe: it sees just what earlier calls put aside, and leaves it there.
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& e : events_) {
      if (e["method"] == method) found.push_back(e);
    }
    return found;
  }

  // A new tab; the session to talk to it.
  // `mobile`: as a phone shows a page, its viewport from the page's meta tag.
  std::string open_tab(int width, int height, bool mobile = false) {
    const std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    // With flatten the tab's messages travel over the same pipe, marked with this session id.
    const std::string session =
        call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    // Page and Runtime events, such as Page.loadEventFired and Runtime.exceptionThrown, are sent
    // only once enabled, so this comes before the caller navigates.
    call("Page.enable", {}, session);
    call("Runtime.enable", {}, session);
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}},
         session);
    return session;
  }

  nlohmann::json evaluate(const std::string& session, const std::string& expression) {
    const nlohmann::json result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
    if (result.contains("exceptionDetails")) {
      throw std::runtime_error(expression + ": " + result["exceptionDetails"].dump());
    }
    // An undefined result carries no value and comes back as null.
    return result["result"].value("value", nlohmann::json());
  }

  // Waits until the expression is true in the page.
  bool wait_for(const std::string& session, const std::string& expression, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
      // Only a JSON true ends the wait; a number such as 1 does not. An expression that throws in
      // the page ends it with an exception, so it has to cope with elements that are not there
      // yet.
      if (evaluate(session, expression) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A PNG of what the tab shows.
  std::string screenshot(const std::string& session) {
    const std::string data = call("Page.captureScreenshot", {{"format", "png"}}, session)["data"];
    return base64_decode(data);
  }
  // The whole page, also what lies below the window.
  std::string full_page_screenshot(const std::string& session) {
    const nlohmann::json size = call("Page.getLayoutMetrics", {}, session)["cssContentSize"];
    const std::string data = call("Page.captureScreenshot",
                                  {{"format", "png"},
                                   {"captureBeyondViewport", true},
                                   {"clip",
                                    {{"x", 0},
                                     {"y", 0},
                                     {"width", size["width"]},
                                     {"height", size["height"]},
                                     {"scale", 1}}}},
                                  session)["data"];
    return base64_decode(data);
  }

 private:
  // Hands out one message at a time. A read may bring several messages or part of one; the rest
  // stays in buffer_ for the next call, also when this one throws.
  nlohmann::json next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const std::size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        nlohmann::json message = nlohmann::json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return message;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      // The time left is cut to whole milliseconds, so less than one counts as none.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no answer from chromium in time");
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("chromium ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Each character adds six bits, and a byte is taken off as soon as eight are there. "TW" gives
  // 19 and 22, twelve bits worth 1238; 1238 >> 4 is 77, the letter M, and four bits wait for the
  // next character. At most twelve bits are ever needed, so older ones may fall off the top.
  static std::string base64_decode(const std::string& text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
      int value;
      if (c >= 'A' && c <= 'Z')
        value = c - 'A';
      else if (c >= 'a' && c <= 'z')
        value = c - 'a' + 26;
      else if (c >= '0' && c <= '9')
        value = c - '0' + 52;
      else if (c == '+')
        value = 62;
      else if (c == '/')
        value = 63;
      else
        continue;  // '=' padding
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
      count += 6;
      if (count >= 8) {
        count -= 8;
        out += static_cast<char>((bits >> count) & 0xFF);
      }
    }
    return out;
  }

  std::filesystem::path profile_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int last_id_ = 0;
  std::string buffer_;
  // In order of arrival; they stay until wait_event takes them.
  std::deque<nlohmann::json> events_;
};

}  // namespace velnard::web::testing
