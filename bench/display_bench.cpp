// What the page costs: one block's drawing (trace, upper plot, two text rows),
// as the scan gives it (mostly covered by the next block's before anyone
// looks) and with the page looked at after every block; one channel's
// waterfall line; and showing the page as PNG or in a window.
//
//   build/bench/display_bench
//
// The window figures need Xvfb; without it they are skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "../tests/platform/xvfb_server.h"
#include "display/plots.h"
#include "display/screen_layout.h"
#include "platform/backends/screen/png_writer.h"
#include "platform/backends/screen/psf_font.h"
#include "platform/backends/screen/sdl_window.h"

namespace velnard {
namespace {

const char* const kSky =
    "Sun Sep  9 01:46:40 2001  LST 01:12:33  JD 2452161.57361  Dec +52.00  RA 01.21";

struct Scene {
  explicit Scene(Presenter* presenter = nullptr) {
    load_psf_font(kDefaultConsoleFont, font);
    page.set_font(font);
    page.attach(presenter);
    setup_screen(page);
    draw_frame(page);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(0.01 * static_cast<double>(i)));
    }
    for (int bin = 1; bin <= kSpectrumBins; ++bin) {
      spectrum[bin] = static_cast<float>(bin % 97) * 0.6f;
    }
    format_frequency_line(status, 14200000, 0, 127.5f, 1234.5f, 0);
  }
  Font8x16 font{};
  Framebuffer page;
  std::vector<std::uint8_t> samples = std::vector<std::uint8_t>(8192);
  SpectrumAccumulator spectrum{};
  char status[80];
};

void BM_BlockDrawing(benchmark::State& state) {
  Scene scene;
  const bool looked_at = state.range(0) != 0;
  for (auto _ : state) {
    draw_sample_trace(scene.page, scene.samples.data(), 8192);
    draw_spectrum_plot(scene.page, scene.spectrum, 1.0f, kUpperBaseline);
    scene.page.set_text_position(kSkyTextRow, 1);
    scene.page.output_text(kSky);
    scene.page.set_text_position(kFrequencyTextRow, 1);
    scene.page.output_text(scene.status);
    if (looked_at) benchmark::DoNotOptimize(scene.page.pixels());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlockDrawing)->ArgName("looked_at")->Arg(0)->Arg(1);

void BM_WaterfallLine(benchmark::State& state) {
  Scene scene;
  CarrierMask mask{};
  std::uint16_t line = 0;
  for (auto _ : state) {
    draw_waterfall_row(scene.page, scene.spectrum, 1.0f, mask, state.range(0) != 0, line);
    draw_time_label(scene.page, kSky, line);
    advance_waterfall(scene.page, line);  // scrolls every 16th line
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WaterfallLine)->ArgName("logarithmic")->Arg(0)->Arg(1);

void BM_PresentPng(benchmark::State& state) {
  Scene scene;
  draw_sample_trace(scene.page, scene.samples.data(), 8192);
  draw_spectrum_plot(scene.page, scene.spectrum, 1.0f, kUpperBaseline);
  const std::string path = "/tmp/velnard_bench_" + std::to_string(getpid()) + ".png";
  PngWriter writer(path);
  for (auto _ : state)
    writer.write(scene.page);
  std::remove(path.c_str());
}
BENCHMARK(BM_PresentPng)->Unit(benchmark::kMillisecond);

// Every present shown (a clock that moves on by a frame each time), and every
// present as the scan makes them, one per block, held to 30 a second.
void BM_PresentWindow(benchmark::State& state) {
  if (!testing::XvfbServer::available()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  testing::XvfbServer server(1400, 1000);
  setenv("DISPLAY", server.display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  const bool every_frame = state.range(0) != 0;
  auto fake_now = std::chrono::steady_clock::now();
  SdlWindow::WallClock clock = std::chrono::steady_clock::now;
  if (every_frame) clock = [&fake_now] { return fake_now += std::chrono::milliseconds(40); };
  std::string error;
  auto window = SdlWindow::open(error, clock);
  if (!window) {
    state.SkipWithError(error.c_str());
    return;
  }
  Scene scene(window.get());
  for (auto _ : state) {
    scene.page.present(Graphics::Moment::block_done);
    window->poll_key();
  }
}
BENCHMARK(BM_PresentWindow)->ArgName("every_frame")->Arg(1)->Arg(0);

}  // namespace
}  // namespace velnard
