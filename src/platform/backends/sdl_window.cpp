#include "platform/backends/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

namespace velnard {

namespace {

constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 30);

// A variable set to an empty string counts as not set.
bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string sdl_problem(const char* what) {
  return std::string("velnard: VELNARD_SCREEN=window cannot ") + what + " (" + SDL_GetError() +
         "); use png:PATH or none";
}

}  // namespace

SdlWindow::SdlWindow(WallClock wall_clock)
    : wall_clock_(std::move(wall_clock)), argb_(kPageWidth * kPageHeight) {}

std::unique_ptr<SdlWindow> SdlWindow::open(std::string& error, WallClock wall_clock) {
  // SIGINT and SIGTERM belong to the PC's own key source, not to SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // Only the drivers of a display the session has: left to itself SDL would
  // fall back to an off-screen driver and draw where nobody can see it.
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) {
    std::string drivers;
    if (has_value("DISPLAY")) drivers = "x11";
    if (has_value("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) {
      error =
          "velnard: VELNARD_SCREEN=window needs a display (DISPLAY or WAYLAND_DISPLAY); "
          "use png:PATH or none";
      return nullptr;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = sdl_problem("open a display");
    SDL_Quit();
    return nullptr;
  }
  const std::string driver = SDL_GetCurrentVideoDriver();
  if (driver == "offscreen" || driver == "dummy") {
    SDL_Quit();
    error = "velnard: VELNARD_SCREEN=window cannot open a display (SDL video driver " + driver +
            " shows nothing); use png:PATH or none";
    return nullptr;
  }
  std::unique_ptr<SdlWindow> window(new SdlWindow(std::move(wall_clock)));
  SDL_Rect usable{0, 0, kPageWidth, kPageHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
  window->scale_ = std::max(1, std::min(usable.w / kPageWidth, usable.h / kPageHeight));
  window->window_ = SDL_CreateWindow("VELNARD", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     kPageWidth * window->scale_, kPageHeight * window->scale_,
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (window->window_ == nullptr) {
    error = sdl_problem("open a window");
    return nullptr;
  }
  window->renderer_ = SDL_CreateRenderer(window->window_, -1, 0);
  if (window->renderer_ == nullptr) {
    error = sdl_problem("draw in its window");
    return nullptr;
  }
  SDL_RenderSetLogicalSize(window->renderer_, kPageWidth, kPageHeight);
  SDL_RenderSetIntegerScale(window->renderer_, SDL_TRUE);
  window->texture_ = SDL_CreateTexture(window->renderer_, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STREAMING, kPageWidth, kPageHeight);
  if (window->texture_ == nullptr) {
    error = sdl_problem("draw in its window");
    return nullptr;
  }
  return window;
}

SdlWindow::~SdlWindow() {
  close();
  SDL_Quit();
}

void SdlWindow::close() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  page_ = nullptr;
}

void SdlWindow::begin(const Framebuffer& page) {
  if (!window_) return;
  page_ = &page;
  SDL_ShowWindow(window_);
  show(page);
}

void SdlWindow::present(const Framebuffer& page, Graphics::Moment) {
  if (!window_) return;
  page_ = &page;
  const auto now = wall_clock_();
  if (last_shown_ && now - *last_shown_ < kFrameInterval) {
    held_back_ = true;
    return;
  }
  show(page);
}

void SdlWindow::end(const Framebuffer&) {
  close();
}

void SdlWindow::show(const Framebuffer& page) {
  std::uint32_t colours[16];
  for (int i = 0; i < 16; ++i) {
    const Rgb6& entry = page.palette()[i];
    colours[i] = 0xff000000u | static_cast<std::uint32_t>(entry.red * 255 / 63) << 16 |
                 static_cast<std::uint32_t>(entry.green * 255 / 63) << 8 |
                 static_cast<std::uint32_t>(entry.blue * 255 / 63);
  }
  const std::uint8_t* in = page.pixels();
  for (std::size_t i = 0; i < argb_.size(); ++i)
    argb_[i] = colours[in[i] & 15];
  SDL_UpdateTexture(texture_, nullptr, argb_.data(), kPageWidth * 4);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  last_shown_ = wall_clock_();
  held_back_ = false;
}

int SdlWindow::poll_key() {
  if (!window_) return -1;
  SDL_Event event;
  int key = -1;
  while (key < 0 && SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_KEYDOWN: {
        const SDL_Keycode sym = event.key.keysym.sym;
        key = (sym > 0 && sym < 128) ? static_cast<int>(sym) : kOtherKey;
        break;
      }
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          key = kEscapeKey;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          if (page_) show(*page_);
        }
        break;
      case SDL_QUIT:
        key = kEscapeKey;
        break;
      default:
        break;
    }
  }
  if (held_back_ && page_ && wall_clock_() - *last_shown_ >= kFrameInterval) show(*page_);
  return key;
}

SdlWindow::Placement SdlWindow::placement() const {
  Placement placement;
  placement.scale = scale_;
  if (window_) SDL_GetWindowPosition(window_, &placement.x, &placement.y);
  return placement;
}

}  // namespace velnard
