// Picture 2: ray-marched mountains rising from a sea of cloud under a huge ringed planet. The
// peaks fade into the pale sky with distance and cast shadows on the cloud in the low sun; the
// planet is a lit sphere with cloud bands, its rings crossing in front and casting a shadow band
// on the disc.

#include "maths.h"
#include "scenes.h"

namespace artgen {
namespace {

const Vec3 Sun = normalize({0.8, 0.3, -0.3});  // low from the right, a little behind the viewer
const Vec3 Eye{0.0, 3.0, 0.0};
const Vec3 Forward = normalize({0.0, 0.06, 1.0});

// The planet sits far away in the upper left of the sky.
const Vec3 PlanetCentre = normalize({-0.2, 0.37, 1.0}) * 200.0 + Eye;
constexpr double PlanetRadius = 19.0;
const Vec3 RingNormal = normalize({0.3, 1.0, -0.45});
constexpr double RingInner = 1.35, RingOuter = 2.25;  // in planet radii

// Ridged fractal noise, about 0..1: sharp crests and smooth hollows.
double ridged(double x, double z, int octaves) {
  double h = 0, amp = 0.5, norm = 0, freq = 1.0;
  for (int i = 0; i < octaves; ++i) {
    double n = 1.0 - std::abs(2.0 * valueNoise(x * freq + 3.1, z * freq + 7.7,
                                               91 + static_cast<uint32_t>(i)) -
                              1.0);
    h += amp * n * n;
    norm += amp;
    amp *= 0.5;
    freq *= 2.03;
  }
  return h / norm;
}

struct Peak {
  double x, z, height, width;
};
// A snow-capped massif right of centre, a lower peak on the left, a far range behind.
constexpr Peak Peaks[] = {
    {9.0, 62.0, 13.0, 11.0},
    {-17.0, 55.0, 8.0, 9.0},
    {-4.0, 105.0, 14.0, 22.0},
    {30.0, 90.0, 9.0, 12.0},
};

// The land: the peaks roughened by ridged noise over rolling ground, and a low ridge that
// crosses the view close by.
double terrainHeight(double x, double z) {
  double detail = ridged(x * 0.12, z * 0.12, 6);
  double h = 0;
  for (const Peak& p : Peaks) {
    double dx = (x - p.x) / p.width, dz = (z - p.z) / p.width;
    h += p.height * std::exp(-(dx * dx + dz * dz)) * (0.55 + 0.7 * detail);
  }
  double ridgeLine =
      2.3 * std::exp(-(z - 9.0) * (z - 9.0) / 5.0) * (0.5 + 0.9 * ridged(x * 0.25, 3.0, 4));
  return std::max(h, ridgeLine) + 1.2 * detail - 0.6;
}

// A sea of cloud fills the valleys; its top billows gently.
constexpr double CloudLevel = 1.3;
double cloudTop(double x, double z) {
  return CloudLevel + 1.4 * fbm(x * 0.22, z * 0.3, 4, 33) - 0.7;
}

double sky(Vec3 d) {
  return 1.0 - 0.3 * smoothstep(0.36, 0.6, d.y);
}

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
  double shadow = marchTerrain(p + n * 0.02, Sun, 60.0) > 0 ? 0.0 : 1.0;
  double diffuse = std::max(0.0, dot(n, Sun)) * shadow;
  bool snow = p.y > 6.0 - 2.0 * valueNoise(p.x * 0.8, p.z * 0.8, 5) && n.y > 0.4;
  double albedo = snow ? 1.0 : 0.55;
  double c = albedo * (0.03 + 1.1 * diffuse);
  double mist =
      smoothstep(CloudLevel + 0.9, CloudLevel - 0.3, p.y) * 0.85;  // rising from the cloud
  double fog = 1.0 - std::exp(-t * 0.011);
  return mix(mix(c, 0.95, mist), sky({d.x, 0.0, d.z}), fog);
}

// Distance along d to the cloud tops below the eye, or -1.
double marchCloud(Vec3 o, Vec3 d, double tMax) {
  if (d.y >= 0) return -1;
  double t = (o.y - (CloudLevel + 0.5)) / -d.y;  // start just above the highest billow
  for (; t < tMax; t += 0.05 + t * 0.004) {
    Vec3 p = o + d * t;
    if (p.y < cloudTop(p.x, p.z)) return t;
  }
  return -1;
}

double shadeCloud(Vec3 p, Vec3 d, double t) {
  const double e = 0.05;
  double h = cloudTop(p.x, p.z);
  Vec3 n = normalize({h - cloudTop(p.x + e, p.z), e, h - cloudTop(p.x, p.z + e)});
  double shadow = marchTerrain(p + Vec3{0, 0.05, 0}, Sun, 60.0) > 0 ? 0.45 : 1.0;
  double c = (0.62 + 0.7 * std::max(0.0, dot(n, Sun))) * shadow;
  double fog = 1.0 - std::exp(-t * 0.011);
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
    double t = marchTerrain(Eye, d, 160.0);
    double tc = marchCloud(Eye, d, t > 0 ? t : 160.0);
    if (tc > 0) return shadeCloud(Eye + d * tc, d, tc);
    if (t > 0) return shadeTerrain(Eye + d * t, d, t);
    double planet = shadePlanet(d);
    return planet >= 0 ? planet : sky(d);
  });
}

}  // namespace artgen
