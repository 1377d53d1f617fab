// Picture 2: a ray-marched mountain range under a huge ringed planet. The ridges fade into the
// pale sky with distance and cast long shadows in the low sun; the planet is a lit sphere with
// cloud bands, its rings crossing in front and casting a shadow band on the disc.

#include "maths.h"
#include "scenes.h"

namespace artgen {
namespace {

const Vec3 Sun = normalize({0.8, 0.3, -0.3});  // low from the right, a little behind the viewer
const Vec3 Eye{0.0, 4.2, 0.0};
const Vec3 Forward = normalize({0.0, 0.05, 1.0});

// The planet sits far away in the upper left of the sky.
const Vec3 PlanetCentre = normalize({-0.24, 0.27, 1.0}) * 100.0 + Eye;
constexpr double PlanetRadius = 11.0;
const Vec3 RingNormal = normalize({0.3, 1.0, -0.45});
constexpr double RingInner = 1.35, RingOuter = 2.25;  // in planet radii

// Ridged fractal terrain: sharp crests and smooth valleys, with a broad valley running away
// from the viewer so that the ranges stand behind one another.
double terrainHeight(double x, double z) {
  double h = 0, amp = 1.0, freq = 0.09;
  for (int i = 0; i < 7; ++i) {
    double n = valueNoise(x * freq + 3.1, z * freq + 7.7, 91 + static_cast<uint32_t>(i));
    n = 1.0 - std::abs(2.0 * n - 1.0);
    h += amp * n * n;
    amp *= 0.46;
    freq *= 2.05;
  }
  double valley = smoothstep(2.0, 18.0, std::abs(x - 0.3 * z + 1.0));
  return h * (1.2 + 3.6 * valley) - 1.2;
}

double sky(Vec3 d) { return 1.0 - 0.3 * smoothstep(0.36, 0.6, d.y); }

// Distance along d to the terrain, or -1 when the ray escapes.
double marchTerrain(Vec3 o, Vec3 d, double tMax) {
  double t = 0.05, prevT = t;
  while (t < tMax) {
    Vec3 p = o + d * t;
    double gap = p.y - terrainHeight(p.x, p.z);
    if (gap < 0) {  // refine between the last two samples
      double a = prevT, b = t;
      for (int i = 0; i < 10; ++i) {
        double m = (a + b) / 2;
        Vec3 q = o + d * m;
        (q.y - terrainHeight(q.x, q.z) < 0 ? b : a) = m;
      }
      return (a + b) / 2;
    }
    prevT = t;
    t += std::max(0.01 + t * 0.003, 0.35 * gap);
  }
  return -1;
}

double shadeTerrain(Vec3 p, Vec3 d, double t) {
  const double e = 0.015;
  double h = terrainHeight(p.x, p.z);
  Vec3 n = normalize({h - terrainHeight(p.x + e, p.z), e, h - terrainHeight(p.x, p.z + e)});
  double shadow = marchTerrain(p + n * 0.02, Sun, 40.0) > 0 ? 0.0 : 1.0;
  double diffuse = std::max(0.0, dot(n, Sun)) * shadow;
  bool snow = p.y > 2.4 - 0.8 * valueNoise(p.x * 1.5, p.z * 1.5, 5) && n.y > 0.6;
  double albedo = snow ? 1.0 : 0.55;
  double c = albedo * (0.03 + 1.1 * diffuse);
  double fog = 1.0 - std::exp(-t * 0.05);
  return mix(c, sky({d.x, 0.0, d.z}), fog);
}

// The planet and its rings along direction d; -1 when d misses both.
double shadePlanet(Vec3 d) {
  Vec3 oc = Eye - PlanetCentre;
  double b = dot(oc, d), c = dot(oc, oc) - PlanetRadius * PlanetRadius;
  double disc = b * b - c;
  double tPlanet = disc > 0 ? -b - std::sqrt(disc) : 1e30;
  double tRing = -dot(oc, RingNormal) / dot(d, RingNormal);
  Vec3 r = Eye + d * tRing - PlanetCentre;
  double rr = length(r) / PlanetRadius;
  bool ring = tRing > 0 && tRing < tPlanet && rr > RingInner && rr < RingOuter;
  if (ring) {
    double band = 0.75 + 0.25 * std::sin(rr * 40.0) * std::sin(rr * 13.0);
    if (std::abs(rr - 1.78) < 0.06) return -1;  // the gap shows the sky
    // The planet's shadow falls on the far part of the rings.
    Vec3 toSun = Sun;
    double bs = dot(r, toSun), cs = dot(r, r) - PlanetRadius * PlanetRadius;
    bool shaded = bs < 0 && bs * bs - cs > 0;
    return (shaded ? 0.22 : 0.55) * band;
  }
  if (tPlanet == 1e30) return -1;
  Vec3 p = Eye + d * tPlanet;
  Vec3 n = normalize(p - PlanetCentre);
  double latitude = dot(n, RingNormal);
  double bands = 0.85 + 0.15 * std::sin(latitude * 17.0 + 2.0 * valueNoise(latitude * 9, 0.5, 3));
  double diffuse = std::max(0.0, dot(n, Sun));
  // Shadow of the rings on the disc.
  double ts = -dot(p - PlanetCentre, RingNormal) / dot(Sun, RingNormal);
  double rs = length(p + Sun * ts - PlanetCentre) / PlanetRadius;
  if (ts > 0 && rs > RingInner && rs < RingOuter) diffuse *= 0.35;
  return clamp01((0.16 + 0.7 * diffuse) * bands);
}

}  // namespace

GreyImage renderPlanet() {
  Vec3 right = normalize(cross({0, 1, 0}, Forward));
  Vec3 up = cross(Forward, right);
  const double halfHeight = std::tan(25.0 * Pi / 180.0);
  return render(PictureWidth, PictureHeight, 2, [&](double px, double py) {
    double u = (px - PictureWidth / 2.0) * PixelAspect / (PictureHeight / 2.0);
    double v = (PictureHeight / 2.0 - py) / (PictureHeight / 2.0);
    Vec3 d = normalize(Forward + right * (u * halfHeight) + up * (v * halfHeight));
    double t = marchTerrain(Eye, d, 120.0);
    if (t > 0) return shadeTerrain(Eye + d * t, d, t);
    double planet = shadePlanet(d);
    return planet >= 0 ? planet : sky(d);
  });
}

}  // namespace artgen
