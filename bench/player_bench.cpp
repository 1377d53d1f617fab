// The player's cost inside the timer interrupt: the heaviest interrupts (a row tick of eight
// channels that all start notes with new samples, and the restart phase that programs them), the
// average interrupt over a real song, and the slowest single timerService call seen while a song
// plays for a minute (counter max_us, in CPU time of the calling thread). The bound that matters: a
// row tick within 4 ms, the restart phase within the ticks' spacing, every other interrupt far
// below 1 ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "card/card.h"
#include "card/card_tables.h"
#include "data/program.h"
#include "machine/bare_pc.h"
#include "module/loader.h"
#include "player/player.h"

namespace {

using namespace kv;

// This thread's CPU time in microseconds: a slow call is the call's own cost, not the time the
// thread waited for a core on a busy machine.
double threadMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Runs `interrupts` timer interrupts; returns the largest CPU time one of them took.
double slowestInterruptUs(Pc& pc, int interrupts) {
  double worst = 0;
  for (int i = 0; i < interrupts; ++i) {
    double start = threadMicroseconds();
    pc.timerInterrupt();
    worst = std::max(worst, threadMicroseconds() - start);
  }
  return worst;
}

// An 8-channel song of one pattern whose every row starts a note on every channel, alternating
// two samples so that each note also changes the sample, with vibrato running.
struct BusyPlayer {
  BarePc machine;
  Pc& pc = machine.pc;
  std::unique_ptr<PlayerData> player = std::make_unique<PlayerData>();

  BusyPlayer() {
    pc.dos.resize(pc.dos.programSegment(), 0x1000);
    for (int p = FirstTabledPeriod; p <= LastTabledPeriod; ++p)
      player->FrequencyTable[p] = frequencyForPeriod(p);
    Module& m = player->module;
    m.ChannelCount = 8;
    m.MasterVolume = 32;
    m.SongLength = 1;
    m.PatternBytes = 8 * 256;
    m.PatternMemory = *pc.dos.allocate(static_cast<uint16_t>(m.PatternBytes / 16));
    uint8_t* cells = pc.dos.memory(m.PatternMemory);
    for (int row = 0; row < 64; ++row)
      for (int ch = 0; ch < 8; ++ch) {
        uint8_t* c = cells + (row * 8 + ch) * 4;
        uint16_t period = PeriodPlayed[(row + ch) % 4];
        uint8_t sample = uint8_t(1 + (row + ch) % 2);
        c[0] = uint8_t(period >> 8);
        c[1] = uint8_t(period);
        c[2] = uint8_t(sample << 4 | 0x4);
        c[3] = 0x8F;
      }
    for (int s = 0; s < 2; ++s) {
      player->samples.CardAddress[s] = 0x10000u * (s + 1);
      player->samples.Length[s] = 8000;
      player->samples.Volume[s] = 50;
      player->samples.LoopStart[s] = 1000;
      player->samples.LoopLength[s] = 4000;
    }
    resetPlayer(*player);
    startPlayer(*player, pc);
  }
  static constexpr uint16_t PeriodPlayed[4] = {428, 339, 285, 214};
};

void BM_RowTickEightNewNotes(benchmark::State& state) {
  BusyPlayer b;
  for (auto _ : state) {
    b.player->state.tickCountdown = 1;
    processRowTick(*b.player, b.pc);
    benchmark::DoNotOptimize(b.player->channels[7].frequency);
    for (auto& ch : b.player->channels) ch.trigger = TriggerNone;
  }
}
BENCHMARK(BM_RowTickEightNewNotes);

// The phases run inside the interrupt lock, as the timer interrupt runs them.
void BM_RestartPhaseEightNewNotes(benchmark::State& state) {
  BusyPlayer b;
  processRowTick(*b.player, b.pc);
  InterruptsOff off(b.pc);
  for (auto _ : state) {
    for (auto& ch : b.player->channels) {
      ch.trigger = TriggerStart;
      ch.previousSample = ch.sample == 1 ? 2 : 1;
    }
    runRestartPhase(*b.player, b.pc);
  }
}
BENCHMARK(BM_RestartPhaseEightNewNotes);

void BM_RampDownPhaseEightVoices(benchmark::State& state) {
  BusyPlayer b;
  processRowTick(*b.player, b.pc);
  InterruptsOff off(b.pc);
  for (auto _ : state) runRampDownPhase(*b.player, b.pc);
}
BENCHMARK(BM_RampDownPhaseEightVoices);

// Every interrupt of the busy song, through the vector as the PC delivers it; max_us is the
// slowest single call over a minute of interrupts.
void BM_TimerServiceBusySong(benchmark::State& state) {
  BusyPlayer b;
  double worstUs = 0;
  for (auto _ : state) worstUs = std::max(worstUs, slowestInterruptUs(b.pc, 60000));
  state.counters["max_us"] = worstUs;
  state.counters["interrupts"] =
      benchmark::Counter(60000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimerServiceBusySong)->Unit(benchmark::kMillisecond);

// The same over kelvado.mod (or the module in KV_BENCH_MODULE), loaded by the loader.
void BM_TimerServiceModule(benchmark::State& state) {
  std::filesystem::path path = std::getenv("KV_BENCH_MODULE") ? std::getenv("KV_BENCH_MODULE")
                                                              : KV_SOURCE_DIR "/kelvado.mod";
  BarePc machine(DefaultCardPort, path.parent_path());
  Pc& pc = machine.pc;
  auto player = std::make_unique<PlayerData>();
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  setUpCard(*player, pc);
  resetPlayer(*player);
  if (!loadModule(*player, pc, path.filename().c_str())) {
    state.SkipWithError("module did not load");
    return;
  }
  startPlayer(*player, pc);
  double worstUs = 0;
  for (auto _ : state) worstUs = std::max(worstUs, slowestInterruptUs(pc, 60000));
  state.counters["max_us"] = worstUs;
}
BENCHMARK(BM_TimerServiceModule)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Per call, in this thread's CPU time: the 99.9th percentile and the maximum of `calls` calls of
// `work`, each next to a call of nothing timed the same way (the control: what the clock reads
// and the host's noise cost alone). A phase meets its bound when its percentile does; a maximum
// no higher than the control's is noise.
template <class Work>
void reportSpread(benchmark::State& state, int calls, Work work) {
  std::vector<double> phase(static_cast<size_t>(calls)), control(static_cast<size_t>(calls));
  for (auto _ : state) {
    for (size_t i = 0; i < size_t(calls); ++i) {
      double start = threadMicroseconds();
      benchmark::ClobberMemory();
      control[i] = threadMicroseconds() - start;
      start = threadMicroseconds();
      work();
      phase[i] = threadMicroseconds() - start;
    }
  }
  auto percentile = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
  };
  state.counters["p99.9_us"] = percentile(phase, 0.999);
  state.counters["max_us"] = percentile(phase, 1.0);
  state.counters["control_p99.9_us"] = percentile(control, 0.999);
  state.counters["control_max_us"] = percentile(control, 1.0);
}

constexpr int SpreadCalls = 20000;

void BM_SpreadRowTick(benchmark::State& state) {
  BusyPlayer b;
  reportSpread(state, SpreadCalls, [&] {
    b.player->state.tickCountdown = 1;
    processRowTick(*b.player, b.pc);
    for (auto& ch : b.player->channels) ch.trigger = TriggerNone;
  });
}
BENCHMARK(BM_SpreadRowTick)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SpreadRestartPhase(benchmark::State& state) {
  BusyPlayer b;
  processRowTick(*b.player, b.pc);
  reportSpread(state, SpreadCalls, [&] {
    for (auto& ch : b.player->channels) {
      ch.trigger = TriggerStart;
      ch.previousSample = ch.sample == 1 ? 2 : 1;
    }
    runRestartPhase(*b.player, b.pc);
  });
}
BENCHMARK(BM_SpreadRestartPhase)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SpreadRampDownPhase(benchmark::State& state) {
  BusyPlayer b;
  processRowTick(*b.player, b.pc);
  reportSpread(state, SpreadCalls, [&] { runRampDownPhase(*b.player, b.pc); });
}
BENCHMARK(BM_SpreadRampDownPhase)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SpreadTimerInterrupt(benchmark::State& state) {
  BusyPlayer b;
  reportSpread(state, 60000, [&] { b.pc.timerInterrupt(); });
}
BENCHMARK(BM_SpreadTimerInterrupt)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
