// Console on the process's standard output and standard error.
//
// When standard error is a terminal it also holds one live line there, kept up
// to date with carriage returns: the program's own status, and a replay's
// progress folded in after it. It is cut to the terminal's width, so it never wraps
// and scrolls what was printed above it away, and any other output first clears
// it, so it never runs into the program's own lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/services/console.h"

namespace velnard {

class StdioConsole : public Console {
 public:
  using WallClock = std::function<std::chrono::steady_clock::time_point()>;

  // `terminal`: the live line may be shown on stderr (by default, when stderr
  // is a terminal).
  explicit StdioConsole(std::optional<bool> terminal = std::nullopt,
                        WallClock wall_clock = std::chrono::steady_clock::now);
  ~StdioConsole() override { clear_status(); }
  void print(std::string_view text) override;
  void warn(std::string_view line) override;

  // The program's status, at most ten times a second.
  bool status_wanted() override;
  void show_status(std::string_view line) override;
  // A replay's progress, in the live line after the program's status.
  void show_replay_progress(std::string_view line);
  // Takes the live line away and forgets what it held.
  void clear_status() override;

 protected:
  void flush() override;

 private:
  void draw();
  void erase();

  bool terminal_;
  WallClock wall_clock_;
  std::optional<std::chrono::steady_clock::time_point> status_shown_;
  std::string replay_, status_;
  std::size_t status_width_ = 0;  // characters of the live line on screen
};

}  // namespace velnard
