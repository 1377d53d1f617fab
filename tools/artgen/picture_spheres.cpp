// Picture 0: a ray-traced still life, three spheres on an endless checkered floor under a pale
// sky. The big sphere is a mirror, so it carries the floor and the sky bent round it.

#include "maths.h"
#include "scenes.h"

namespace artgen {
namespace {

struct Sphere {
  Vec3 centre;
  double radius;
  bool mirror;
};

constexpr Sphere Spheres[] = {
    {{0.0, 1.15, 0.0}, 1.15, true},
    {{1.75, 0.6, -1.5}, 0.6, false},
    {{-2.25, 0.7, 0.9}, 0.7, true},
};
const Vec3 Sun = normalize({-0.6, 0.7, -0.75});  // high front-left: shadows fall back-right
const Vec3 Eye{0.0, 1.3, -5.4};
const Vec3 Target{0.0, 1.45, 0.0};

struct Hit {
  double t = 1e30;
  int sphere = -1;  // -1: floor or nothing
  bool floor = false;
};

Hit intersect(Vec3 o, Vec3 d) {
  Hit hit;
  for (int i = 0; i < 3; ++i) {
    Vec3 oc = o - Spheres[i].centre;
    double b = dot(oc, d), c = dot(oc, oc) - Spheres[i].radius * Spheres[i].radius;
    double disc = b * b - c;
    if (disc < 0) continue;
    double t = -b - std::sqrt(disc);
    if (t > 1e-6 && t < hit.t) hit = {t, i, false};
  }
  if (d.y < -1e-9) {
    double t = -o.y / d.y;
    if (t > 1e-6 && t < hit.t) hit = {t, -1, true};
  }
  return hit;
}

double sky(Vec3 d) {
  // Brightest at the horizon, a little deeper towards the zenith.
  return 1.0 - 0.25 * smoothstep(0.34, 0.52, d.y);
}

double inShadow(Vec3 p) {
  Hit h = intersect(p, Sun);
  return h.sphere >= 0 ? 1.0 : 0.0;
}

double trace(Vec3 o, Vec3 d, int depth) {
  Hit h = intersect(o, d);
  if (!h.floor && h.sphere < 0) return sky(d);
  Vec3 p = o + d * h.t;
  if (h.floor) {
    bool light = (static_cast<int>(std::floor(p.x)) + static_cast<int>(std::floor(p.z))) & 1;
    double albedo = light ? 1.0 : 0.05;
    double lit = 0.45 + 0.55 * (1.0 - inShadow(p));
    // Soft contact darkening under each sphere.
    for (const auto& s : Spheres) {
      double dx = p.x - s.centre.x, dz = p.z - s.centre.z;
      lit *= 1.0 - 0.55 * std::exp(-(dx * dx + dz * dz) / (s.radius * s.radius * 0.5));
    }
    double c = albedo * lit;
    if (depth > 0) c = mix(c, trace(p, reflect(d, {0, 1, 0}), depth - 1), 0.12);
    double fog = 1.0 - std::exp(-h.t * 0.045);
    return mix(c, sky({d.x, 0.0, d.z}), fog);
  }
  const Sphere& s = Spheres[h.sphere];
  Vec3 n = normalize(p - s.centre);
  Vec3 r = reflect(d, n);
  double shine = std::pow(std::max(0.0, dot(r, Sun)), 40.0);
  if (s.mirror) {
    double env = depth > 0 ? trace(p, r, depth - 1) : sky(r);
    // Darkened towards the rim so the ball stands out against the sky it reflects.
    double facing = -dot(d, n);
    return clamp01(std::pow(env, 1.4) * (0.2 + 0.6 * std::sqrt(facing)) + shine);
  }
  double diffuse = std::max(0.0, dot(n, Sun)) * (1.0 - inShadow(p));
  return clamp01(0.04 + 0.62 * diffuse + 0.1 * (0.5 + 0.5 * n.y) + 0.6 * shine);
}

}  // namespace

GreyImage renderSpheres() {
  Vec3 forward = normalize(Target - Eye);
  Vec3 right = normalize(cross({0, 1, 0}, forward));
  Vec3 up = cross(forward, right);
  const double halfHeight = std::tan(24.0 * Pi / 180.0);
  return render(PictureWidth, PictureHeight, 4, [&](double px, double py) {
    double u = (px - PictureWidth / 2.0) * PixelAspect / (PictureHeight / 2.0);
    double v = (PictureHeight / 2.0 - py) / (PictureHeight / 2.0);
    Vec3 d = normalize(forward + right * (u * halfHeight) + up * (v * halfHeight));
    return trace(Eye, d, 3);
  });
}

}  // namespace artgen
