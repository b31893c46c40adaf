/*
 * Shows the page in an SDL window run by a thread of its own, so that a slow or lost display does
 * not hold up the scan. open() loads SDL, starts the thread and waits for its answer. After that
 * the two sides meet in Shared: the scan's side copies pages in and sets flags, and the window's
 * side polls them, draws and queues keys for poll_key(). Shared's mutex guards that exchange, and
 * no SDL call is made while it is held. The calls run open(), begin(), present() with poll_key(),
 * end(), and the destructor stops the thread.
 */
#include "platform/backends/screen/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/backends/loaded_library.h"

namespace velnard {

namespace {

// 33333 microseconds, the shortest gap between two pages that present() hands over.
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 30);
// How long the window's thread waits for an event before it looks for a new page.
constexpr int kEventWait_ms = 15;
// How long opening, and closing at the end, wait for a display that does not answer.
constexpr auto kOpenWait = std::chrono::seconds(10);
constexpr auto kCloseWait = std::chrono::seconds(2);

// The SDL functions the window calls, and Xlib's one, from the libraries
// loaded when a window is opened (loaded_library.h).
struct SdlCalls {
  // decltype does not evaluate its operand, so each pointer takes its type from the SDL header
  // without the program linking to the function.
  decltype(&SDL_CreateRenderer) CreateRenderer = nullptr;
  decltype(&SDL_CreateTexture) CreateTexture = nullptr;
  decltype(&SDL_CreateWindow) CreateWindow = nullptr;
  decltype(&SDL_DestroyRenderer) DestroyRenderer = nullptr;
  decltype(&SDL_DestroyTexture) DestroyTexture = nullptr;
  decltype(&SDL_DestroyWindow) DestroyWindow = nullptr;
  decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver = nullptr;
  decltype(&SDL_GetDisplayBounds) GetDisplayBounds = nullptr;
  decltype(&SDL_GetDisplayUsableBounds) GetDisplayUsableBounds = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_GetWindowPosition) GetWindowPosition = nullptr;
  decltype(&SDL_GetWindowWMInfo) GetWindowWMInfo = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_PollEvent) PollEvent = nullptr;
  decltype(&SDL_Quit) Quit = nullptr;
  decltype(&SDL_RenderClear) RenderClear = nullptr;
  decltype(&SDL_RenderCopy) RenderCopy = nullptr;
  decltype(&SDL_RenderPresent) RenderPresent = nullptr;
  decltype(&SDL_RenderSetIntegerScale) RenderSetIntegerScale = nullptr;
  decltype(&SDL_RenderSetLogicalSize) RenderSetLogicalSize = nullptr;
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_SetRenderDrawColor) SetRenderDrawColor = nullptr;
  decltype(&SDL_ShowWindow) ShowWindow = nullptr;
  decltype(&SDL_UpdateTexture) UpdateTexture = nullptr;
  decltype(&SDL_WaitEventTimeout) WaitEventTimeout = nullptr;
  decltype(&::XSetIOErrorHandler) XSetIOErrorHandler = nullptr;

  // Stops at the first failure, which leaves its reason in `error`. The pointers may be used only
  // after this has returned true.
  bool load(std::string& error) {
    // LoadedLibrary declares no destructor that would unload, so the bound pointers outlast these
    // two objects.
    LoadedLibrary sdl, x11;
    return sdl.load(VELNARD_SDL2_SONAME, error) && x11.load(VELNARD_X11_SONAME, error) &&
           sdl.bind(CreateRenderer, "SDL_CreateRenderer", error) &&
           sdl.bind(CreateTexture, "SDL_CreateTexture", error) &&
           sdl.bind(CreateWindow, "SDL_CreateWindow", error) &&
           sdl.bind(DestroyRenderer, "SDL_DestroyRenderer", error) &&
           sdl.bind(DestroyTexture, "SDL_DestroyTexture", error) &&
           sdl.bind(DestroyWindow, "SDL_DestroyWindow", error) &&
           sdl.bind(GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver", error) &&
           sdl.bind(GetDisplayBounds, "SDL_GetDisplayBounds", error) &&
           sdl.bind(GetDisplayUsableBounds, "SDL_GetDisplayUsableBounds", error) &&
           sdl.bind(GetError, "SDL_GetError", error) &&
           sdl.bind(GetWindowPosition, "SDL_GetWindowPosition", error) &&
           sdl.bind(GetWindowWMInfo, "SDL_GetWindowWMInfo", error) &&
           sdl.bind(InitSubSystem, "SDL_InitSubSystem", error) &&
           sdl.bind(PollEvent, "SDL_PollEvent", error) && sdl.bind(Quit, "SDL_Quit", error) &&
           sdl.bind(RenderClear, "SDL_RenderClear", error) &&
           sdl.bind(RenderCopy, "SDL_RenderCopy", error) &&
           sdl.bind(RenderPresent, "SDL_RenderPresent", error) &&
           sdl.bind(RenderSetIntegerScale, "SDL_RenderSetIntegerScale", error) &&
           sdl.bind(RenderSetLogicalSize, "SDL_RenderSetLogicalSize", error) &&
           sdl.bind(SetHint, "SDL_SetHint", error) &&
           sdl.bind(SetRenderDrawColor, "SDL_SetRenderDrawColor", error) &&
           sdl.bind(ShowWindow, "SDL_ShowWindow", error) &&
           sdl.bind(UpdateTexture, "SDL_UpdateTexture", error) &&
           sdl.bind(WaitEventTimeout, "SDL_WaitEventTimeout", error) &&
           x11.bind(XSetIOErrorHandler, "XSetIOErrorHandler", error);
  }
};

// A variable that is set but empty counts as not set.
bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Call it right after the failed SDL call, before another one can replace the text of GetError().
std::string sdl_problem(const SdlCalls& sdl, const char* what) {
  return std::string("velnard: VELNARD_SCREEN=window cannot ") + what + " (" + sdl.GetError() +
         "); use png:PATH or none";
}

}  // namespace

// Both threads own this through a shared_ptr, because a detached window thread can outlive its
// SdlWindow. The mutex guards all but `sdl`, which is filled before the thread starts, and the
// atomic display_lost.
struct SdlWindow::Shared {
  SdlCalls sdl;
  std::mutex mutex;
  std::condition_variable changed;  // the window's thread started, or ended
  // From the scan: the latest page, and what to do with the window.
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kPageWidth * kPageHeight);
  Palette palette{};
  // The loop compares it with the last number it saw, so several pages handed over between two
  // looks cost one drawing, of the latest.
  std::uint64_t generation = 0;  // counts the pages handed over
  // The loop clears `show` and `close` as it takes them; `stop` stays set.
  bool show = false, close = false, stop = false;
  // From the window.
  std::deque<int> keys;
  Placement placement;
  std::optional<std::string> open_error;
  // `opened` or open_error answers open(); `finished` is what the destructor waits for.
  bool opened = false, finished = false;
  std::atomic<bool> display_lost{false};
};

namespace {

using Shared = SdlWindow::Shared;
using Placement = SdlWindow::Placement;

// The window that the current thread runs, for Xlib's error handler, which
// gets no pointer of its own.
thread_local Shared* t_window = nullptr;

// Xlib ends the process when its connection breaks, and no Xlib call may go on
// after: the window's thread, the only one that uses X, ends here instead, and
// the scan goes on without it.
int on_x_connection_lost(Display*) {
  // Returning leaves the matter to Xlib, which then ends the process as usual.
  if (t_window == nullptr) return 0;
  t_window->display_lost = true;
  // Ending the thread this way unwinds its stack, so the Finish object in run() still tells the
  // other side.
  pthread_exit(nullptr);
}

// The window's side: SDL is used from this thread only.
class WindowThread {
 public:
  explicit WindowThread(std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)), sdl_(shared_->sdl), argb_(kPageWidth * kPageHeight) {}

  void run() {
    // Signals are for the scan's thread, where the program handles them.
    sigset_t blocked;
    sigfillset(&blocked);
    // These stay unblocked because a fault raised by the thread itself while its signal is blocked
    // has undefined results.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
      sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // Also when a lost display ends this thread in the middle of an X call.
    struct Finish {
      Shared& shared;
      ~Finish() {
        {
          std::lock_guard lock(shared.mutex);
          // A display lost before the answer would otherwise leave open() waiting for its full ten
          // seconds.
          if (!shared.opened && !shared.open_error) {
            shared.open_error =
                "velnard: VELNARD_SCREEN=window: the display went away; use png:PATH or none";
          }
          shared.finished = true;
        }
        shared.changed.notify_all();
      }
    } finish{*shared_};
    t_window = shared_.get();
    // Set before the display is opened, so that a connection lost during opening is caught too.
    sdl_.XSetIOErrorHandler(on_x_connection_lost);

    std::string error;
    const bool opened = open_window(error);
    {
      std::lock_guard lock(shared_->mutex);
      if (opened) {
        shared_->opened = true;
      } else {
        shared_->open_error = error;
      }
    }
    shared_->changed.notify_all();
    if (opened) loop();
    // Also runs after a failed open_window(), which may leave a window or renderer behind. Finish
    // sets `finished` after this cleanup.
    close_window();
    sdl_.Quit();
  }

 private:
  bool open_window(std::string& error) {
    if (sdl_.InitSubSystem(SDL_INIT_VIDEO) != 0) {
      // The message is built before Quit(), while SDL still holds the error text.
      error = sdl_problem(sdl_, "open a display");
      sdl_.Quit();
      return false;
    }
    // Copied into a string because the message below uses the name after Quit().
    const std::string driver = sdl_.GetCurrentVideoDriver();
    // These drivers can still come from SDL_VIDEODRIVER, which open() leaves as the user set it.
    if (driver == "offscreen" || driver == "dummy") {
      sdl_.Quit();
      error = "velnard: VELNARD_SCREEN=window cannot open a display (SDL video driver " + driver +
              " shows nothing); use png:PATH or none";
      return false;
    }
    // If neither call gives the bounds, the page's own size remains and the scale comes out as 1.
    SDL_Rect usable{0, 0, kPageWidth, kPageHeight};
    if (sdl_.GetDisplayUsableBounds(0, &usable) != 0) sdl_.GetDisplayBounds(0, &usable);
    // The largest whole factor that fits: 1920x1040 allows 3 across and 2 down, so the window is
    // 1280x960. A display smaller than the page would give 0 and is raised to 1.
    scale_ = std::max(1, std::min(usable.w / kPageWidth, usable.h / kPageHeight));
    // Created hidden; it appears when begin() sets `show`.
    window_ = sdl_.CreateWindow("VELNARD", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                kPageWidth * scale_, kPageHeight * scale_,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      error = sdl_problem(sdl_, "open a window");
      return false;
    }
    renderer_ = sdl_.CreateRenderer(window_, -1, 0);
    if (renderer_ != nullptr) {
      sdl_.RenderSetLogicalSize(renderer_, kPageWidth, kPageHeight);
      // Whole scale factors keep all page pixels the same size when the user resizes the window.
      sdl_.RenderSetIntegerScale(renderer_, SDL_TRUE);
      texture_ = sdl_.CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STREAMING, kPageWidth, kPageHeight);
    }
    // Without a renderer the texture is null as well, so one test covers both failures.
    if (texture_ == nullptr) {
      error = sdl_problem(sdl_, "draw in its window");
      return false;
    }
    watch_x_connection();
    // Done before `opened` is set, so placement() has its values as soon as open() returns.
    note_placement();
    return true;
  }

  // SDL may set a handler of its own while it opens the display.
  void watch_x_connection() {
    SDL_SysWMinfo info;
    // GetWindowWMInfo() reads the version to learn which layout the caller was built with, so it
    // has to be filled in first.
    SDL_VERSION(&info.version);
    if (sdl_.GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      sdl_.XSetIOErrorHandler(on_x_connection_lost);
    }
  }

  // Each round waits briefly for input, empties the event queue, takes flags and page under the
  // lock, and draws after releasing it. A new page does not wake the wait, so it can sit for up to
  // about 15 ms.
  void loop() {
    std::uint64_t shown = 0;
    for (;;) {
      bool redraw = false;
      SDL_Event event;
      if (sdl_.WaitEventTimeout(&event, kEventWait_ms)) {
        do {
          handle(event, redraw);
        } while (!shared_->display_lost && sdl_.PollEvent(&event));
      }
      if (shared_->display_lost) return;
      bool show = false, close = false;
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stop) return;
        // The swap reads the flag and clears it in one step, so a request is carried out once.
        std::swap(show, shared_->show);
        std::swap(close, shared_->close);
        if (shared_->generation != shown) {
          shown = shared_->generation;
          // Converted under the lock into argb_, which belongs to this thread; drawing can then go
          // on while the next page is copied in.
          to_argb();
          redraw = true;
        }
      }
      if (close) close_window();
      // After closing, the loop keeps serving events until `stop` is set.
      if (window_ == nullptr) continue;
      if (show) {
        sdl_.ShowWindow(window_);
        visible_ = true;
        redraw = true;
      }
      // While the window is hidden argb_ still follows the pages, so showing it draws the latest
      // one at once.
      if (redraw && visible_) draw();
    }
  }

  void handle(const SDL_Event& event, bool& redraw) {
    int key = -1;
    switch (event.type) {
      case SDL_KEYDOWN: {
        const SDL_Keycode sym = event.key.keysym.sym;
        // Key codes 1 to 127 pass as their ASCII values. Shift does not change them, so both a and
        // A give 97; an arrow key, whose code is far above 127, becomes kOtherKey.
        key = (sym > 0 && sym < 128) ? static_cast<int>(sym) : SdlWindow::kOtherKey;
        break;
      }
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          // The close button counts as Escape. The window itself stays until the program reacts
          // and calls end().
          key = kEscapeKey;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          // argb_ still holds the last page, so no new one is needed.
          redraw = true;
        } else if (event.window.event == SDL_WINDOWEVENT_MOVED ||
                   event.window.event == SDL_WINDOWEVENT_SHOWN) {
          note_placement();
        }
        break;
      case SDL_QUIT:
        key = kEscapeKey;
        break;
      default:
        break;
    }
    if (key >= 0 && window_ != nullptr) {
      std::lock_guard lock(shared_->mutex);
      shared_->keys.push_back(key);
    }
  }

  // Under the lock: the page handed over, in the colours of its palette.
  void to_argb() {
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) {
      const Rgb6& entry = shared_->palette[i];
      // Opaque alpha on top, then each 6-bit level scaled to 8 bits: red 63, green 32 and blue 0
      // give 0xFFFF8100.
      colours[i] = 0xff000000u | static_cast<std::uint32_t>(entry.red * 255 / 63) << 16 |
                   static_cast<std::uint32_t>(entry.green * 255 / 63) << 8 |
                   static_cast<std::uint32_t>(entry.blue * 255 / 63);
    }
    const std::uint8_t* in = shared_->pixels.data();
    // The mask keeps the index within the 16 colours whatever the pixel byte holds.
    for (std::size_t i = 0; i < argb_.size(); ++i)
      argb_[i] = colours[in[i] & 15];
  }

  void draw() {
    // The last argument is the length of a row in bytes, 640 * 4 = 2560.
    sdl_.UpdateTexture(texture_, nullptr, argb_.data(), kPageWidth * 4);
    sdl_.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // The whole target is cleared on every drawing, which also blackens the bars around a page
    // that does not fill the window.
    sdl_.RenderClear(renderer_);
    sdl_.RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl_.RenderPresent(renderer_);
  }

  void note_placement() {
    Placement placement;
    placement.scale = scale_;
    // Asked before taking the lock, so that a slow display does not block the scan's thread.
    if (window_) sdl_.GetWindowPosition(window_, &placement.x, &placement.y);
    std::lock_guard lock(shared_->mutex);
    shared_->placement = placement;
  }

  // Goes from the texture to the renderer to the window, as each depends on the next. The pointers
  // are cleared, so the second call at the end of run() does nothing.
  void close_window() {
    if (texture_) sdl_.DestroyTexture(texture_);
    if (renderer_) sdl_.DestroyRenderer(renderer_);
    if (window_) sdl_.DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    visible_ = false;
  }

  std::shared_ptr<Shared> shared_;
  // Refers into *shared_ and is initialised from it, so it must be declared after shared_.
  const SdlCalls& sdl_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int scale_ = 1;
  bool visible_ = false;
  std::vector<std::uint32_t> argb_;
};

}  // namespace

// Returns null with the reason in `error` on failure. The hints are set before the thread starts
// because SDL reads them while it opens the display and the renderer.
std::unique_ptr<SdlWindow> SdlWindow::open(std::string& error, WallClock wall_clock, Warn warn) {
  auto shared = std::make_shared<Shared>();
  SdlCalls& sdl = shared->sdl;
  if (std::string why; !sdl.load(why)) {
    error = "velnard: VELNARD_SCREEN=window cannot load SDL (" + why + "); use png:PATH or none";
    return nullptr;
  }
  // SIGINT and SIGTERM belong to the PC's own key source, not to SDL.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Presenting does not wait for the display's refresh; present() limits the rate itself.
  sdl.SetHint(SDL_HINT_RENDER_VSYNC, "0");
  sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // A 640x480 page needs no GPU; without OpenGL no driver thread or library
  // outlives a display that goes away.
  sdl.SetHint(SDL_HINT_RENDER_DRIVER, "software");
  sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only the drivers of a display the session has: left to itself SDL would
  // fall back to an off-screen driver and draw where nobody can see it.
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) {
    // With both variables set the list is "x11,wayland", which SDL tries in that order.
    std::string drivers;
    if (has_value("DISPLAY")) drivers = "x11";
    if (has_value("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) {
      error =
          "velnard: VELNARD_SCREEN=window needs a display (DISPLAY or WAYLAND_DISPLAY); "
          "use png:PATH or none";
      return nullptr;
    }
    sdl.SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  // The lambda holds its own copy of the shared_ptr, which keeps Shared alive even if the thread
  // is detached.
  std::thread thread([shared] { WindowThread(shared).run(); });
  std::unique_lock lock(shared->mutex);
  // The condition is tested before waiting, so an answer that came before this line is not missed.
  const bool answered = shared->changed.wait_for(
      lock, kOpenWait, [&] { return shared->opened || shared->open_error.has_value(); });
  if (!answered || !shared->opened) {
    error = answered ? *shared->open_error
                     : "velnard: VELNARD_SCREEN=window: the display does not answer; use "
                       "png:PATH or none";
    // If the display answers after the time has run out, the loop sees this in its first round and
    // the thread closes the window itself.
    shared->stop = true;
    // Released before join(), because the ending thread needs the mutex to set `finished`.
    lock.unlock();
    if (answered) {
      thread.join();
    } else {
      // Joining would wait on the silent display, and destroying a thread object that is neither
      // joined nor detached ends the process.
      thread.detach();
    }
    return nullptr;
  }
  lock.unlock();
  return std::unique_ptr<SdlWindow>(
      new SdlWindow(std::move(warn), std::move(wall_clock), std::move(shared), std::move(thread)));
}

SdlWindow::SdlWindow(Warn warn, WallClock wall_clock, std::shared_ptr<Shared> shared,
                     std::thread thread)
    : warn_(std::move(warn)),
      wall_clock_(std::move(wall_clock)),
      shared_(std::move(shared)),
      thread_(std::move(thread)) {}

SdlWindow::~SdlWindow() {
  std::unique_lock lock(shared_->mutex);
  // wait_for() gives up the lock while it waits, which lets the loop read this flag. After a lost
  // display `finished` is already set and there is no wait.
  shared_->stop = true;
  // A display that does not answer keeps its thread; the process ends without it.
  if (shared_->changed.wait_for(lock, kCloseWait, [&] { return shared_->finished; })) {
    lock.unlock();
    thread_.join();
  } else {
    lock.unlock();
    thread_.detach();
  }
}

// Copies the page, so the caller may go on drawing in its own as soon as this returns.
void SdlWindow::hand_over(const Framebuffer& page) {
  {
    std::lock_guard lock(shared_->mutex);
    std::copy(page.pixels(), page.pixels() + kPageWidth * kPageHeight, shared_->pixels.begin());
    shared_->palette = page.palette();
    ++shared_->generation;
  }
  // This time and held_back_ are used on the scan's side alone and need no lock.
  last_handed_ = wall_clock_();
  held_back_ = false;
}

void SdlWindow::begin(const Framebuffer& page) {
  if (!open_) return;
  page_ = &page;
  // The page goes in before `show` is set, so the window does not appear with old contents. The
  // time limit does not apply here.
  hand_over(page);
  std::lock_guard lock(shared_->mutex);
  shared_->show = true;
}

void SdlWindow::present(const Framebuffer& page, Graphics::Moment) {
  if (!open_) return;
  // Kept for poll_key(), which may hand the page over later; the framebuffer must therefore live
  // until end().
  page_ = &page;
  // With calls at 0, 10 and 20 ms the first page is handed over and the others set held_back_. A
  // poll_key() at 34 ms then hands over what the page holds by that time.
  if (last_handed_ && wall_clock_() - *last_handed_ < kFrameInterval) {
    held_back_ = true;
    return;
  }
  hand_over(page);
}

void SdlWindow::end(const Framebuffer&) {
  if (!open_) return;
  // From here on begin(), present() and poll_key() return early, so late keys from the window's
  // thread are not delivered.
  open_ = false;
  page_ = nullptr;
  std::lock_guard lock(shared_->mutex);
  shared_->close = true;
  shared_->keys.clear();
}

int SdlWindow::poll_key() {
  // The loss is reported from here, on the caller's thread, rather than from the window's thread
  // that met it. It comes before the open_ test, so it is told even after end().
  if (shared_->display_lost && !loss_reported_) {
    loss_reported_ = true;
    warn_line(warn_, "velnard: the display of the window went away; the scan goes on");
  }
  if (!open_) return -1;
  // Brings out the last page of a burst when no further present() follows. held_back_ is set only
  // when last_handed_ has a value, so reading it here is valid.
  if (held_back_ && page_ && wall_clock_() - *last_handed_ >= kFrameInterval) hand_over(*page_);
  std::lock_guard lock(shared_->mutex);
  if (shared_->keys.empty()) return -1;
  const int key = shared_->keys.front();
  shared_->keys.pop_front();
  return key;
}

// Returns a copy made under the lock, as the window's thread updates it whenever the window moves.
SdlWindow::Placement SdlWindow::placement() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->placement;
}

}  // namespace velnard
