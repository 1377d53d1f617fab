// modplay: plays modules of the supported layouts through the same loader, player and card as
// the intro, by the conventions of command-line module players (openmpt123, xmp): each song plays
// once and stops where it comes back to a row it has played, several files play in turn, and a
// status line shows where the song is. See docs/man/modplay.1 and `modplay --help`.
#include <cstdio>

#include "host/terminal/terminal_mode.h"
#include "modplay/options.h"
#include "modplay/outputs.h"
#include "modplay/run.h"

int main(int argc, char** argv) {
  using namespace kv::modplay;
  ParsedOptions parsed = parseOptions(argc, argv);
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.text.c_str(), parsed.exitCode == 0 ? stdout : stderr);
    return parsed.exitCode;
  }
  const Options& options = parsed.options;
  if (std::string why = refusedOutputs(options); !why.empty()) {  // before anything plays
    std::fprintf(stderr, "modplay: %s\n", why.c_str());
    return 2;
  }
  kv::installTerminalGuards();  // the terminal and the temporary outputs, on every way out
  if (options.info) return printInfo(options);
  if (!options.wavFile.empty()) return renderWav(options);
  return playLive(options);
}
