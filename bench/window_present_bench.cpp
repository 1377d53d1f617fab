// The window's presents: the time between two frames reaching the display, over three seconds of
// a changing picture, as the median and the 99th percentile (ms), and whether the renderer waits
// for the display's refresh (vsync 1) or the host's 1/70 s deadlines pace it (vsync 0, as under
// Xvfb). Needs a display; `make bench` gives it Xvfb when there is none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/sdl/sdl_host.h"
#include "support/fake_machine.h"

namespace {

using namespace kv;

void WindowPresentIntervals(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no X display (DISPLAY is not set)");
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  for (auto _ : state) {
    SdlHost host(HostOptions{});
    test::ScriptConsole console;
    Pc pc(host, console);
    host.start(pc, [](int16_t* stereo, size_t frames) { std::fill_n(stereo, 2 * frames, 0); });
    pc.vga.setMode(0x13);
    for (int frame = 0; frame < 3 * FramesPerSecond; ++frame) {
      pc.vga.frameBuffer[size_t(frame) % pc.vga.frameBuffer.size()] = uint8_t(frame);
      if (!host.waitRetrace(pc.vga)) break;
    }
    std::vector<int64_t> intervals = host.presentIntervalsNs();
    host.stop();
    if (intervals.empty()) continue;
    std::sort(intervals.begin(), intervals.end());
    state.counters["median_ms"] = double(intervals[intervals.size() / 2]) / 1e6;
    state.counters["p99_ms"] = double(intervals[intervals.size() * 99 / 100]) / 1e6;
    state.counters["presents"] = double(intervals.size());
    state.counters["vsync"] = host.vsync() ? 1 : 0;
  }
}
BENCHMARK(WindowPresentIntervals)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
