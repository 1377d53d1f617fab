// assetc convert OUT.cpp --font F --pages P --endscreen E --pictures P0 P1 P2 --strips S0 S1
//   checks the sources and writes the C++ tables of assets/assets.h to OUT.cpp.
// assetc placeholder NAME OUT.png
//   writes stand-in artwork for picture0..picture2 or strip0..strip1.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "assetc.h"
#include "assets/assets.h"

namespace {

int usage() {
  std::fputs(
      "usage: assetc convert OUT.cpp --font F --pages P --endscreen E --pictures P0 P1 P2 "
      "--strips S0 S1\n       assetc placeholder picture0|picture1|picture2|strip0|strip1 "
      "OUT.png\n",
      stderr);
  return 2;
}

// The colours a stored value shows in the show: picture tones 0..7, strip 0 values through
// entries 18h.., strip 1 values through entries 10h...
std::vector<uint8_t> viewingPalette(int firstEntry) {
  return {kv::Palette.begin() + firstEntry * 3, kv::Palette.begin() + (firstEntry + 8) * 3};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "placeholder") {
      const std::string& name = args[1];
      const bool strip = name.starts_with("strip");
      const int index = name.empty() ? -1 : name.back() - '0';
      if ((strip && name.size() == 6 && index >= 0 && index <= 1) ||
          (name.starts_with("picture") && name.size() == 8 && index >= 0 && index <= 2)) {
        const assetc::Image image =
            strip ? assetc::placeholderStrip(index) : assetc::placeholderPicture(index);
        const int firstEntry = !strip ? 0 : index == 0 ? 0x18 : 0x10;
        const std::vector<uint8_t> palette = viewingPalette(firstEntry);
        assetc::writeIndexedPng(args[2], image, palette);
        return 0;
      }
      return usage();
    }
    if (args.size() < 2 || args[0] != "convert") return usage();
    std::map<std::string, std::vector<std::string>> options;
    std::string current;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i].starts_with("--"))
        current = args[i], options[current];
      else if (!current.empty())
        options[current].push_back(args[i]);
      else
        return usage();
    }
    auto one = [&](const char* name) -> const std::string& {
      static const std::string none;
      auto it = options.find(name);
      return it != options.end() && it->second.size() == 1 ? it->second[0] : none;
    };
    if (one("--font").empty() || one("--pages").empty() || one("--endscreen").empty() ||
        options["--pictures"].size() != 3 || options["--strips"].size() != 2)
      return usage();

    assetc::Sources sources;
    for (int i = 0; i < 3; ++i) {
      const std::string& path = options["--pictures"][i];
      sources.pictures[i] = assetc::readIndexedPng(path);
      assetc::checkPicture(sources.pictures[i], path);
    }
    for (int i = 0; i < 2; ++i) {
      const std::string& path = options["--strips"][i];
      sources.strips[i] = assetc::readIndexedPng(path);
      assetc::checkStrip(sources.strips[i], path);
    }
    sources.font = assetc::parseFont(assetc::readFile(one("--font")), one("--font"));
    sources.pages =
        assetc::parsePages(assetc::readFile(one("--pages")), one("--pages"), sources.font);
    sources.endScreen =
        assetc::parseEndScreen(assetc::readFile(one("--endscreen")), one("--endscreen"));

    const std::string text = assetc::emitCpp(sources);
    std::ofstream out(args[1], std::ios::binary);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "%s:0: cannot write the file\n", args[1].c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
