// compose SCORE OUTPUT: compiles a text score and its synthesized instruments into a module.
#include <fstream>
#include <iostream>

#include "mod_file.h"
#include "score.h"
#include "synth.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: compose SCORE OUTPUT.mod\n";
    return 2;
  }
  std::ifstream score(argv[1]);
  if (!score) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  try {
    compose::Song song = compose::readScore(score, argv[1]);
    std::vector<compose::SampleData> samples;
    for (const auto& entry : song.samples)
      samples.push_back(entry ? compose::synthesize(entry->instrument) : compose::SampleData{});
    std::vector<uint8_t> bytes = compose::writeModule(song, samples);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::cerr << argv[2] << ": cannot write\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
