// The page in an SDL2 window, and the window's keys as a key source.
//
// The window is 640x480 times the largest whole factor that fits the usable
// display, opened hidden when the PC is built and shown when the program enters
// the graphics mode; leaving the mode closes it. Escape in the window, and
// closing the window, are the Escape key; other keys are read and ignored by
// the program.
//
// Everything SDL does runs on a thread of the window's own. The scan hands it
// a copy of the page at most about 30 times a second (a page held back is
// handed over on a later key poll) and takes the keys it has queued, and never
// waits for it: a display that stops answering (a frozen X server) stops only
// the window, and one that goes away (a killed X server) is one warning line,
// after which the scan goes on without the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/backends/warn.h"
#include "platform/framebuffer.h"
#include "platform/pc_keyboard.h"

namespace velnard {

class SdlWindow : public Presenter, public KeySource {
 public:
  using WallClock = std::function<std::chrono::steady_clock::time_point()>;

  // The window, or null with the one-line message in `error` when no display
  // can be opened. A display lost later is told through `warn`, or on stderr
  // without one.
  static std::unique_ptr<SdlWindow> open(std::string& error,
                                         WallClock wall_clock = std::chrono::steady_clock::now,
                                         Warn warn = {});
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void begin(const Framebuffer& page) override;
  void present(const Framebuffer& page, Graphics::Moment moment) override;
  void end(const Framebuffer& page) override;
  int poll_key() override;

  // Where the window's inside lies on the screen and how large a page pixel is.
  struct Placement {
    int x = 0, y = 0, scale = 1;
  };
  Placement placement() const;
  // From open() until the graphics mode is left.
  bool is_open() const { return open_; }

  // Keys other than Escape.
  static constexpr int kOtherKey = 0x100;

  struct Shared;  // what the scan's thread and the window's thread share

 private:
  SdlWindow(Warn warn, WallClock wall_clock, std::shared_ptr<Shared> shared, std::thread thread);
  void hand_over(const Framebuffer& page);

  Warn warn_;
  WallClock wall_clock_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool open_ = true;
  const Framebuffer* page_ = nullptr;  // shown while the graphics mode is on
  bool held_back_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_handed_;
  bool loss_reported_ = false;
};

}  // namespace velnard
