// artgen: renders the show's three pictures and two strips and writes them as indexed PNGs.
//
//   artgen [--out DIR] [--preview DIR]
//
// Every image is checked before it is written (size, value range, the pictures' share of the
// background tone) and read back afterwards; any failure ends the run with exit code 1.

#include <cstdio>
#include <cstring>
#include <string>

#include "png_io.h"
#include "preview.h"
#include "scenes.h"

namespace artgen {
namespace {

struct Piece {
  const char* name;
  ArtKind kind;
  GreyImage (*renderer)();
};

constexpr Piece Pieces[] = {
    {"picture0", ArtKind::Picture, renderSpheres}, {"picture1", ArtKind::Picture, renderCity},
    {"picture2", ArtKind::Picture, renderPlanet},  {"strip0", ArtKind::Strip0, renderHelixStrip},
    {"strip1", ArtKind::Strip1, renderChainStrip},
};

IndexedImage toStoredValues(const GreyImage& grey, ArtKind kind) {
  switch (kind) {
    case ArtKind::Picture:
      return dither(grey, PictureRamp);
    case ArtKind::Strip0:
      return dither(grey, Strip0Ramp);
    case ArtKind::Strip1:
      return dither(grey, Strip1Ramp);
  }
  return {};
}

int run(const std::string& outDir, const std::string& previewDir) {
  std::vector<IndexedImage> images;
  bool ok = true;
  for (const Piece& piece : Pieces) {
    IndexedImage image = toStoredValues(piece.renderer(), piece.kind);
    std::string path = outDir + "/" + piece.name + ".png";
    std::string problem = formatProblem(image, piece.kind);
    if (problem.empty() && !writeIndexedPng(path, image, displayColours(piece.kind)))
      problem = "cannot write " + path;
    if (problem.empty()) {
      auto back = readIndexedPng(path);
      if (!back || back->width != image.width || back->height != image.height ||
          back->pixels != image.pixels)
        problem = "read-back of " + path + " differs";
    }
    std::printf("%-9s", piece.name);
    for (int v = 0; v < 8; ++v) std::printf(" %d:%5.1f%%", v, coverage(image, uint8_t(v)) * 100);
    std::printf("  %s\n", problem.empty() ? "ok" : problem.c_str());
    ok = ok && problem.empty();
    images.push_back(std::move(image));
  }
  if (!previewDir.empty() && !writePreviews(previewDir, images)) {
    std::fprintf(stderr, "artgen: cannot write previews to %s\n", previewDir.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace artgen

int main(int argc, char** argv) {
  std::string outDir = ARTGEN_DEFAULT_OUT, previewDir;
  for (int i = 1; i < argc; ++i) {
    bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--out") && hasValue) {
      outDir = argv[++i];
    } else if (!std::strcmp(argv[i], "--preview") && hasValue) {
      previewDir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: artgen [--out DIR] [--preview DIR]\n");
      return 2;
    }
  }
  return artgen::run(outDir, previewDir);
}
