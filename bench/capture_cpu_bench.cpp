// CPU use of live-paced captures at the defaults: the simulated sky through the
// DSP and DMA models on the host clock, polled the way the program polls, with
// the keyboard (standard input) tested between count reads. Reports the
// process's CPU time over wall time in percent of one core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "capture/sound_blaster.h"
#include "platform/backends/audio/sky_source.h"
#include "platform/backends/host/host_timebase.h"
#include "platform/backends/host/stdin_keys.h"
#include "platform/backends/host/stdio_console.h"
#include "platform/conventional_memory.h"
#include "platform/devices/dma8237.h"
#include "platform/devices/dsp.h"
#include "platform/pc_keyboard.h"
#include "platform/port_bus.h"

namespace velnard {
namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void LivePacedCapture(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  HostTimebase timebase;
  ConventionalMemory memory;
  PortBus bus;
  Dma8237 dma{memory};
  PcKeyboard keyboard{timebase};
  StdinKeys stdin_keys;
  keyboard.add_source(stdin_keys);
  SkySettings sky;
  parse_sky("noise=12,1420002000", sky);
  SkySource source(sky, nullptr);
  Dsp dsp(0x220, dma, timebase, source, RecordingEnd{});
  if (!dma.attach_to(bus) || !dsp.attach_to(bus)) {
    state.SkipWithError("the card's ports are taken");
    return;
  }
  StdioConsole console;
  CaptureBuffer buffer;
  buffer.block = memory.allocate(kCaptureBufferSize);
  locate_dma_window(buffer, memory);
  dsp_reset(bus, 0x220, console);
  dsp_set_time_constant(bus, time_constant_for(8192), 0x220);

  for (auto _ : state) {
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    for (int b = 0; b < blocks; ++b) {
      capture_block(bus, keyboard, capture_length(8192), buffer.dma_window, 0x220);
    }
    const double cpu = cpu_seconds() - cpu_start;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    state.counters["cpu_percent"] = 100.0 * cpu / wall.count();
    state.counters["wall_s_per_block"] = wall.count() / blocks;
  }
}

BENCHMARK(LivePacedCapture)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velnard
