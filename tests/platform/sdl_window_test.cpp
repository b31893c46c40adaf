// The window presenter on a private Xvfb server: what the X server shows is the
// page, scaled by a whole factor; the window's keys; and no display at all.
#include "platform/backends/screen/sdl_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "display/plots.h"
#include "display/screen_layout.h"
#include "platform/backends/screen/psf_font.h"
#include "xvfb_server.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velnard {
namespace {

using testing::XvfbServer;

// The X, D-Bus and GL libraries under SDL keep some memory to the end of the
// process; that is theirs, not the window's.
class SdlWindowTest : public ::testing::Test {
#if defined(__SANITIZE_ADDRESS__)
 protected:
  void SetUp() override {
    __lsan_disable();
  }
  void TearDown() override {
    __lsan_enable();
  }
#endif
};

void use_display(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
}

// Page pixels whose scale x scale block on the screen is not the palette colour.
int differences(const Framebuffer& page, const std::vector<std::uint32_t>& screen, int width,
                int height, const SdlWindow::Placement& at) {
  if (at.x + kPageWidth * at.scale > width || at.y + kPageHeight * at.scale > height) {
    return kPageWidth * kPageHeight;
  }
  int count = 0;
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      const Rgb6& c = page.palette()[page.pixel(x, y)];
      const std::uint32_t want = std::uint32_t(c.red * 255 / 63) << 16 |
                                 std::uint32_t(c.green * 255 / 63) << 8 | (c.blue * 255 / 63);
      bool same = true;
      for (int dy = 0; dy < at.scale; ++dy) {
        for (int dx = 0; dx < at.scale; ++dx) {
          const int sx = at.x + x * at.scale + dx, sy = at.y + y * at.scale + dy;
          same = same && screen[sy * width + sx] == want;
        }
      }
      count += !same;
    }
  }
  return count;
}

TEST_F(SdlWindowTest, ShowsThePageScaledToFitTheScreen) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server(1400, 1000);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  use_display(server.display());

  std::string error;
  std::unique_ptr<SdlWindow> window = SdlWindow::open(error);
  ASSERT_TRUE(window) << error;
  Font8x16 font{};
  ASSERT_FALSE(load_psf_font(kDefaultConsoleFont, font));
  Framebuffer page;
  page.set_font(font);
  page.attach(window.get());
  setup_screen(page);
  draw_frame(page);
  SpectrumAccumulator spectrum{};
  for (int bin = 1; bin <= 1024; ++bin)
    spectrum[bin] = static_cast<float>(bin % 64);
  draw_spectrum_plot(page, spectrum, 1.0f, kUpperBaseline);
  CarrierMask mask{};
  mask[40] = 0x10;
  draw_waterfall_row(page, spectrum, 1.0f, mask, false, 0);
  page.set_text_position(kFrequencyTextRow, 1);
  page.output_text("Freq: 1420000000 Offset: 127.5000");
  page.present(Graphics::Moment::block_done);

  // 1400x1000 takes the page twice over; the window is mapped, exposed and
  // drawn again asynchronously, so look until it shows or time runs out.
  const SdlWindow::Placement at = window->placement();
  EXPECT_EQ(at.scale, 2);
  int wrong = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    window->poll_key();
    int width = 0, height = 0;
    const std::vector<std::uint32_t> screen = server.screenshot(width, height);
    if (!screen.empty()) {
      wrong = differences(page, screen, width, height, window->placement());
      if (wrong == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(wrong, 0) << "page pixels not shown as drawn";

  page.set_video_mode(kVideoModeAtStart);
  EXPECT_FALSE(window->is_open());
}

TEST_F(SdlWindowTest, EscapeAndClosingAreTheEscapeKeyOtherKeysAreOtherKeys) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server(800, 600);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  use_display(server.display());
  std::string error;
  std::unique_ptr<SdlWindow> window = SdlWindow::open(error);
  ASSERT_TRUE(window) << error;
  EXPECT_EQ(window->placement().scale, 1);

  auto key_down = [](SDL_Keycode sym) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = sym;
    SDL_PushEvent(&event);
  };
  key_down(SDLK_a);
  key_down(SDLK_ESCAPE);
  key_down(SDLK_F1);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  // The window's thread reads the events; the keys come as it queues them.
  std::vector<int> keys;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (keys.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    const int key = window->poll_key();
    if (key >= 0) {
      keys.push_back(key);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(keys, (std::vector<int>{'a', 27, SdlWindow::kOtherKey, 27}));
}

// SDL left to itself would open an off-screen window nobody sees.
TEST_F(SdlWindowTest, NoDisplayIsAOneLineErrorNotAnOffScreenWindow) {
  struct Case {
    const char* display;
    const char* driver;
  } cases[] = {{":97", nullptr}, {"", nullptr}, {":97", "offscreen"}};
  for (const Case& c : cases) {
    use_display(c.display);  // no server on :97
    if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
    std::string error;
    std::unique_ptr<SdlWindow> window = SdlWindow::open(error);
    EXPECT_FALSE(window) << c.display;
    EXPECT_NE(error.find("VELNARD_SCREEN=window"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace velnard
