// The page in an SDL2 window, and the window's keys as a key source.
//
// The window is 640x480 times the largest whole factor that fits the usable
// display, opened hidden when the PC is built and shown when the program enters
// the graphics mode; leaving the mode closes it. Pages are shown at most about
// 30 times a second and never wait for the vertical retrace, so drawing never
// holds the scan back; a page held back is shown on a later key poll. Escape
// in the window, and closing the window, are the Escape key; other keys are
// read and ignored by the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/framebuffer.h"
#include "platform/pc_keyboard.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace velnard {

class SdlWindow : public Presenter, public KeySource {
 public:
  using WallClock = std::function<std::chrono::steady_clock::time_point()>;

  // The window, or null with the one-line message in `error` when no display
  // can be opened.
  static std::unique_ptr<SdlWindow> open(std::string& error,
                                         WallClock wall_clock = std::chrono::steady_clock::now);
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
  bool is_open() const { return window_ != nullptr; }

  // Keys other than Escape.
  static constexpr int kOtherKey = 0x100;

 private:
  explicit SdlWindow(WallClock wall_clock);
  void show(const Framebuffer& page);
  void close();

  WallClock wall_clock_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int scale_ = 1;
  std::vector<std::uint32_t> argb_;
  const Framebuffer* page_ = nullptr;  // shown while the graphics mode is on
  bool held_back_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_shown_;
};

}  // namespace velnard
