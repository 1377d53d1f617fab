// The two strips: lit, rounded objects on black, found by sphere tracing a distance field with
// an orthographic view. Both repeat exactly within the 200 rows, so the strip looks endless as
// it falls in.

#include <functional>

#include "maths.h"
#include "scenes.h"

namespace artgen {
namespace {

using Field = std::function<double(Vec3)>;

const Vec3 Light = normalize({-0.55, -0.65, -0.75});  // upper left, towards the viewer (y down)

// Orthographic sphere tracing along +z; returns the shade 0..1, 0 where nothing is hit.
double traceStrip(const Field& field, double px, double py) {
  Vec3 p{(px - StripWidth / 2.0) * PixelAspect, py, -40.0};
  for (int i = 0; i < 160 && p.z < 40.0; ++i) {
    double d = field(p);
    if (d < 0.005) {
      const double e = 0.01;
      Vec3 n = normalize({field(p + Vec3{e, 0, 0}) - field(p - Vec3{e, 0, 0}),
                          field(p + Vec3{0, e, 0}) - field(p - Vec3{0, e, 0}),
                          field(p + Vec3{0, 0, e}) - field(p - Vec3{0, 0, e})});
      double diffuse = std::max(0.0, dot(n, Light));
      double shine = std::pow(std::max(0.0, dot(reflect({0, 0, 1}, n), Light)), 24.0);
      // Ambient occlusion from a few steps along the normal: darker in the crevices.
      double occlusion = 1.0;
      for (int k = 1; k <= 4; ++k) occlusion -= 0.12 * (k * 0.8 - field(p + n * (k * 0.8)));
      return clamp01((0.1 + 0.8 * diffuse) * clamp01(occlusion) + 0.6 * shine);
    }
    p.z += d * 0.7;  // the fields below are not exact distances: step with care
  }
  return 0.0;
}

double capsule(Vec3 p, Vec3 a, Vec3 b, double r) {
  Vec3 pa = p - a, ba = b - a;
  double h = clamp01(dot(pa, ba) / dot(ba, ba));
  return length(pa - ba * h) - r;
}

// DNA: two strands winding round the vertical axis, half a turn apart, with base-pair rungs.
constexpr double HelixPeriod = 100.0, HelixRadius = 17.0, StrandRadius = 4.6;
constexpr int RungsPerTurn = 10;

double helix(Vec3 p) {
  double y = std::fmod(p.y, HelixPeriod);
  double d = 1e9;
  for (int strand = 0; strand < 2; ++strand) {
    double a = 2 * Pi * y / HelixPeriod + strand * Pi;
    d = std::min(d, std::hypot(p.x - HelixRadius * std::cos(a), p.z - HelixRadius * std::sin(a)) -
                        StrandRadius);
  }
  for (int k = -1; k <= RungsPerTurn; ++k) {
    double ry = (k + 0.5) * HelixPeriod / RungsPerTurn;
    if (std::abs(y - ry) > 6) continue;
    double a = 2 * Pi * ry / HelixPeriod;
    Vec3 end{HelixRadius * std::cos(a), ry, HelixRadius * std::sin(a)};
    d = std::min(d, capsule({p.x, y, p.z}, end, {-end.x, ry, -end.z}, 1.9));
  }
  return d;
}

// A chain: links alternately facing the viewer and edge-on, interlocking.
constexpr double LinkPitch = 25.0, LinkHalfLength = 8.0, LinkRadius = 9.5, WireRadius = 3.8;

double chain(Vec3 p) {
  double d = 1e9;
  for (int k = -1; k <= 8; ++k) {
    Vec3 q{p.x, p.y - (k + 0.5) * LinkPitch, p.z};
    if (std::abs(q.y) > 24) continue;
    double across = (k & 1) ? q.z : q.x, out = (k & 1) ? q.x : q.z;
    double along = std::max(std::abs(q.y) - LinkHalfLength, 0.0);
    double ring = std::hypot(across, along) - LinkRadius;
    d = std::min(d, std::hypot(ring, out) - WireRadius);
  }
  return d;
}

GreyImage renderStrip(const Field& field) {
  return render(StripWidth, StripHeight, 3,
                [&](double px, double py) { return traceStrip(field, px, py); });
}

}  // namespace

GreyImage renderHelixStrip() {
  return renderStrip(helix);
}
GreyImage renderChainStrip() {
  return renderStrip(chain);
}

}  // namespace artgen
