#include <cstdio>

#include "host/host.h"
#include "modplay/run.h"
#include "modplay/song.h"

namespace kv::modplay {

int printInfo(const Options& options) {
  int status = 0;
  bool first = true;
  for (const std::string& path : options.modules) {
    LoadedSong loaded = loadSong(path);
    if (!loaded.song) {
      std::fprintf(stderr, "modplay: %s: %s\n", path.c_str(), loaded.error.c_str());
      status = 1;
      continue;
    }
    std::printf("%s%s", first ? "" : "\n",
                describeSong(*loaded.song, findSubsongs(*loaded.song), HostAudioRateHz).c_str());
    first = false;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "modplay: standard output: write failed\n");
    return 1;
  }
  return status;
}

}  // namespace kv::modplay
