// libFuzzer target: arbitrary bytes as kelvado.mod, through the card set-up, the loader and a few
// hundred player ticks with the card rendering between interrupts. Besides the sanitizers, it
// checks what the loader promises the player: every table and block the player reads stays
// within its bounds. An input that breaks something is kept as a file in tests/module/findings/,
// with a line in the README.md there saying what it broke.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/module_run.h"
#include "support/temp_folder.h"

// Each input is written into the run's own scratch folder (mkdtemp), removed when the fuzzer
// ends. The lowest bit of the first byte (the song title's, which neither profile reads) picks
// the profile: the intro's, or modplay's complete one with its tags of up to 32 channels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kv::PlayerProfile profile =
      size > 0 && (data[0] & 1) ? kv::PlayerProfile::Complete : kv::PlayerProfile::Intro;
  kv::test::ModuleRun run =
      kv::test::runModuleBytes(kv::test::runFolder().path(), data, size, profile);
  if (!run.broken.empty()) {
    std::fprintf(stderr, "loader promise broken: %s\n", run.broken.c_str());
    std::abort();
  }
  return 0;
}
