// The output does not depend on how it is computed: a headless run that nobody hears (no WAV,
// video or trace: no mixing, no resampling) draws the same frames as one that records its sound,
// a trace is the same with or without the WAV, on kelvado.mod and each fetched module played by
// the player the optimised mixer gives what the plain mixer (tests/support/reference_mixer.h)
// gives, chunk by chunk, and a WAV is the same bytes whichever vector instructions made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/vector_width.h"
#include "card/card.h"
#include "data/program.h"
#include "e2e/run_files.h"
#include "machine/bare_pc.h"
#include "module/loader.h"
#include "player/player.h"
#include "support/reference_mixer.h"
#include "support/test_data.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using kv::test::scratch;
using kv::test::slurp;

// Runs kelvado headless with `keys` in `dir`; returns its exit status.
int runKelvado(const fs::path& dir, const std::string& keys, const std::string& args) {
  std::string command = "cd '" + dir.string() + "' && printf '" + keys +
                        "' | '" KV_BINARY_DIR "/kelvado' --headless " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(OutputIdentity, UnheardRunDrawsTheSameFramesAndTracesMatch) {
  fs::path dir = scratch("identity");
  fs::copy_file(fs::path(KV_SOURCE_DIR) / "kelvado.mod", dir / "kelvado.mod");
  ASSERT_EQ(runKelvado(dir, "y2", "--frames 400 --capture heard --wav a.wav --trace a.trace"), 0);
  ASSERT_EQ(runKelvado(dir, "y2", "--frames 400 --capture unheard"), 0);
  ASSERT_EQ(runKelvado(dir, "y2", "--frames 400 --trace b.trace"), 0);
  for (int n = 1; n <= 400; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", n);
    std::string heard = slurp(dir / "heard" / name);
    ASSERT_FALSE(heard.empty()) << name;
    ASSERT_TRUE(heard == slurp(dir / "unheard" / name)) << name;
  }
  std::string trace = slurp(dir / "a.trace");
  EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 1000);
  EXPECT_TRUE(trace == slurp(dir / "b.trace"));
}

// The player drives the card for `seconds`; every 31-frame chunk between interrupts is rendered
// by the chip and by the plain mixer from the same registers, and the voices' positions agree.
void compareWithPlainMixer(const fs::path& module, int seconds) {
  BarePc machine(DefaultCardPort, module.parent_path());
  Pc& pc = machine.pc;
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  auto player = std::make_unique<PlayerData>();
  setUpCard(*player, pc);
  resetPlayer(*player);
  ASSERT_TRUE(loadModule(*player, pc, module.filename().c_str()));
  startPlayer(*player, pc);
  const ZeroedBytes memory = pc.card.state().memory;  // the samples, loaded before play
  Gf1State plain = pc.card.state();
  constexpr size_t Frames = 31;
  std::vector<int16_t> chip(Frames * 2), want(Frames * 2);
  size_t loud = 0;
  for (int i = 0; i < seconds * 1000; ++i) {
    plain = pc.card.state();
    referenceRender(plain, memory.data(), want.data(), Frames);
    pc.card.render(chip.data(), Frames);
    ASSERT_EQ(chip, want) << "interrupt " << i;
    for (size_t v = 0; v < 32; ++v)
      ASSERT_EQ(pc.card.state().voices[v].wave.current, plain.voices[v].wave.current)
          << "interrupt " << i << ", voice " << v;
    loud += std::count_if(chip.begin(), chip.end(), [](int16_t s) { return s > 500 || s < -500; });
    pc.timerInterrupt();
  }
  EXPECT_GT(loud, 1000u);                         // the song was heard
  ASSERT_TRUE(pc.card.state().memory == memory);  // nothing wrote the samples while playing
  stopPlayer(*player, pc);
}

// kelvado.mod's first 30 s and each fetched 4-, 6- and 8-channel module's first 10 s (the
// 15-sample files are left out: one is no module). The mixers' paths follow the voices' registers,
// not the song's position: ten seconds of each song take them through the modules' samples, loops
// and ramps. ModplayWavOfEachModule renders whole songs.
class MixesAsThePlainMixer : public ModuleCase {};

TEST_P(MixesAsThePlainMixer, ChunkByChunk) {
  compareWithPlainMixer(module(), module() == kelvadoMod() ? 30 : 10);
}

INSTANTIATE_TEST_SUITE_P(ModuleRuns, MixesAsThePlainMixer,
                         testing::ValuesIn(moduleCases(true, has31Samples)), moduleCaseName);

// modplay's WAV of kelvado.mod (its card at 20 voices, 30,870 frames a second: 1,600 resampler
// phases to 48 kHz) and of an 8-channel module, with the widest vectors this machine has and with
// the narrower set named by the case (KV_VECTORS); skipped where the processor has nothing wider,
// as both runs would then take the same path.
class EveryVectorWidth : public testing::TestWithParam<std::string> {};

TEST_P(EveryVectorWidth, MakesTheSameWavAsTheWidest) {
  const std::string narrower = GetParam();
  const VectorWidth widest = widestVectors();
  if (narrower == "avx2" && widest != VectorWidth::Avx512)
    GTEST_SKIP() << "no AVX-512 here (the processor lacks it, or KV_VECTORS caps it): the "
                    "widest path is the AVX2 one itself";
  if (narrower == "basic" && widest == VectorWidth::Basic)
    GTEST_SKIP() << "no AVX2 here (the processor lacks it, or KV_VECTORS caps it): the "
                    "widest path is the basic one itself";
  fs::path dir = scratch("vectors-" + narrower);
  std::vector<fs::path> modules = {kelvadoMod()};
  if (fs::exists(testData() / "8ch-ironseed-dimensio.mod"))
    modules.push_back(testData() / "8ch-ironseed-dimensio.mod");
  for (const fs::path& module : modules) {
    SCOPED_TRACE(module.filename().string());
    auto render = [&](const std::string& vectors) {
      fs::path wav = dir / (vectors.empty() ? "widest.wav" : vectors + ".wav");
      std::string command = (vectors.empty() ? "" : "KV_VECTORS=" + vectors + " ") + "'" +
                            KV_BINARY_DIR "/modplay' '" + module.string() +
                            "' --seconds 40 --wav '" + wav.string() +
                            "' >/dev/null 2>&1 </dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      return slurp(wav);
    };
    std::string widestWav = render("");
    ASSERT_GT(widestWav.size(), size_t{40 * 48000 * 4});
    EXPECT_TRUE(render(narrower) == widestWav);
  }
}

INSTANTIATE_TEST_SUITE_P(OutputIdentity, EveryVectorWidth, testing::Values("avx2", "basic"),
                         [](const testing::TestParamInfo<std::string>& width) {
                           return width.param;
                         });

}  // namespace
}  // namespace kv::test
