// Picture 1: a city skyline at night, standing in front of a giant rising moon and mirrored in
// the harbour. Drawn in 2D: the moon, two layers of buildings (hazy far blocks, dark near towers
// with lit windows and a TV tower), then the water reflecting all of it with ripples and a
// glittering moon path.

#include <vector>

#include "maths.h"
#include "scenes.h"

namespace artgen {
namespace {

constexpr double WaterLine = 160.0;            // pixel row of the far shore
constexpr double MoonX = 128.0, MoonY = 88.0;  // pixels
constexpr double MoonRadius = 86.0;            // display units (rows)

enum class Roof { Flat, Setback, Antenna, Spire };

struct Building {
  double left, right, top;  // pixels
  bool near;
  uint32_t seed;
  Roof roof;
};

// Fills the width with blocks of random width and height; near blocks rise higher near the
// edges so the moon stays open in the middle.
std::vector<Building> makeSkyline(bool near, uint32_t seed) {
  std::vector<Building> out;
  double x = -4;
  for (uint32_t i = 0; x < PictureWidth + 4; ++i) {
    double w = near ? 9 + 16 * hash01(i, seed, 1) : 7 + 12 * hash01(i, seed, 1);
    double centre = std::abs(x + w / 2 - MoonX) / 128.0;  // 0 at the middle, 1 at the edges
    double h = near ? 6 + 15 * hash01(i, seed, 2) + 56 * centre * centre * hash01(i, seed, 3)
                    : 10 + 22 * hash01(i, seed, 2);
    auto roof = static_cast<Roof>(static_cast<int>(4 * hash01(i, seed, 5)));
    out.push_back({x, x + w, WaterLine - h, near, seed * 977 + i, roof});
    x += w + (near ? 2 * hash01(i, seed, 4) : 0);
  }
  return out;
}

const std::vector<Building> FarBlocks = makeSkyline(false, 11);
const std::vector<Building> NearBlocks = makeSkyline(true, 23);

// The moon's dark plains: centre and radii in moon radii (x right, y down).
constexpr double Maria[][4] = {
    {-0.3, -0.3, 0.34, 0.24}, {0.02, -0.36, 0.27, 0.18}, {-0.42, 0.08, 0.2, 0.3},
    {0.22, -0.12, 0.22, 0.2}, {-0.12, 0.1, 0.22, 0.13},
};

double skyAndMoon(double x, double y) {
  double dx = (x - MoonX) * PixelAspect, dy = y - MoonY;
  double d = std::sqrt(dx * dx + dy * dy);
  if (d < MoonRadius) {
    // Maria as soft darker patches, a few craters, a gentle limb darkening.
    double u = dx / MoonRadius, v = dy / MoonRadius;
    double maria = 0;
    for (const auto& m : Maria) {
      double e =
          std::hypot((u - m[0]) / m[2], (v - m[1]) / m[3]) + 0.35 * (fbm(u * 6, v * 6, 3, 9) - 0.5);
      maria = std::max(maria, smoothstep(1.05, 0.45, e));
    }
    double shade = 1.14 - 0.28 * maria - 0.12 * std::pow(d / MoonRadius, 8.0);
    for (uint32_t i = 0; i < 14; ++i) {
      double cx = (hash01(i, 41) - 0.5) * 1.5, cy = (hash01(i, 42) - 0.5) * 1.5;
      double cr = 0.04 + 0.09 * hash01(i, 43);
      double r = std::hypot(u - cx, v - cy) / cr;
      if (r < 1.0)
        shade -= 0.12 * (1.0 - r);  // floor
      else if (r < 1.25)
        shade -= 0.18 * (1.0 - std::abs(r - 1.12) / 0.13);  // rim shadow
    }
    return clamp01(shade);
  }
  // Night sky: deep at the top, paler towards the horizon, glowing around the moon.
  double base = mix(0.3, 0.62, smoothstep(0.0, WaterLine, y));
  return std::min(0.68, base + 0.2 * std::exp(-(d - MoonRadius) / 10.0));
}

// Brightness of a near tower's face at (x, y), with windows and a moon-lit edge.
double towerFace(const Building& b, double x, double y) {
  double c = 0.1;
  bool moonSide = (b.right < MoonX) ? x > b.right - 1.2 : x < b.left + 1.2;
  if (moonSide) c = 0.42;
  double wx = x - b.left - 2, wy = y - b.top - 3;
  if (wx > 0 && x < b.right - 2 && wy > 0) {
    auto col = static_cast<uint32_t>(wx / 3), row = static_cast<uint32_t>(wy / 5);
    bool inWindow = std::fmod(wx, 3.0) < 1.6 && std::fmod(wy, 5.0) < 2.5;
    if (inWindow && hash01(col, row, b.seed) < 0.28) c = 0.7 + 0.3 * hash01(col, row, b.seed + 1);
  }
  return c;
}

// The TV tower: a slim shaft, a pod and an antenna, right of the moon.
constexpr double TowerX = 206.0;
bool inTvTower(double x, double y) {
  double dx = std::abs(x - TowerX) * PixelAspect;
  if (y > 44 && y < WaterLine && dx < 1.6 + (y - 44) * 0.012) return true;  // shaft
  if (y > 14 && y <= 44 && dx < 0.6) return true;                           // antenna
  double py = (y - 56) / 6.0, px = dx / 9.0;
  if (px * px + py * py < 1.0) return true;  // pod
  return y > 46 && y < 49 && dx < 6.0;       // deck ring
}

// Whether (x, y) lies in the building's outline, roof included.
bool inBuilding(const Building& b, double x, double y) {
  if (x < b.left || x >= b.right) return false;
  if (y >= b.top) return true;
  double mid = (b.left + b.right) / 2, half = (b.right - b.left) / 2;
  switch (b.roof) {
    case Roof::Flat:
      return false;
    case Roof::Setback:
      return y >= b.top - 8 && std::abs(x - mid) < half * 0.6;
    case Roof::Antenna:
      return (y >= b.top - 3 && std::abs(x - mid) < half * 0.4) ||
             (y >= b.top - 14 && std::abs(x - mid) < 0.5);
    case Roof::Spire:
      return y >= b.top - half * 2.2 + std::abs(x - mid) * 2.2;
  }
  return false;
}

double above(double x, double y) {
  for (const Building& b : NearBlocks)
    if (inBuilding(b, x, y)) return y >= b.top ? towerFace(b, x, y) : 0.1;
  if (inTvTower(x, y)) {
    bool lit = std::abs(y - 56) < 1.0 && std::fmod(x, 2.0) < 1.0;
    return lit ? 0.9 : 0.08;
  }
  for (const Building& b : FarBlocks)
    if (inBuilding(b, x, y)) {
      bool window =
          hash01(static_cast<uint32_t>(x / 2), static_cast<uint32_t>(y / 3), b.seed) < 0.06;
      return window ? 0.75 : 0.45;
    }
  return skyAndMoon(x, y);
}

double water(double x, double y) {
  double k = y - WaterLine;
  double wave = std::sin(y * 1.9 + 2.0 * valueNoise(x * 0.05, y * 0.3, 7)) * (0.6 + k * 0.05);
  double c = above(x + wave, WaterLine - k * 0.9 - 0.5) * 0.82;
  // The moon path: glints that thin out away from the moon's column.
  double spread = MoonRadius * (0.6 + k * 0.012) / PixelAspect;
  double off = std::abs(x - MoonX) / spread;
  auto cell = static_cast<uint32_t>(std::floor(x / 5 + std::sin(y * 0.7) * 0.5));
  if (off < 1.0 && hash01(cell, static_cast<uint32_t>(y), 3) > 0.8 * off * off) c = 1.0;
  return c;
}

}  // namespace

GreyImage renderCity() {
  return render(PictureWidth, PictureHeight, 3,
                [](double x, double y) { return y < WaterLine ? above(x, y) : water(x, y); });
}

}  // namespace artgen
