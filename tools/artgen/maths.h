#pragma once
// Small vector maths and deterministic noise for the renderers. Everything here is plain double
// arithmetic with no randomness from the environment, so a run always gives the same pixels.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace artgen {

constexpr double Pi = 3.14159265358979323846;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator-(Vec3 a) {
  return {-a.x, -a.y, -a.z};
}
inline Vec3 operator*(Vec3 a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline Vec3 operator*(double s, Vec3 a) {
  return a * s;
}
inline double dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3 a) {
  return std::sqrt(dot(a, a));
}
inline Vec3 normalize(Vec3 a) {
  return a * (1.0 / length(a));
}
inline Vec3 reflect(Vec3 d, Vec3 n) {
  return d - n * (2.0 * dot(d, n));
}

inline double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}
inline double mix(double a, double b, double t) {
  return a + (b - a) * t;
}
inline double smoothstep(double e0, double e1, double v) {
  double t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Integer hash to [0, 1): the source of every "random" choice.
inline double hash01(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return (h >> 8) * (1.0 / 16777216.0);
}

// Smooth value noise in the plane, about 0..1, one lattice cell per unit.
inline double valueNoise(double x, double y, uint32_t seed = 0) {
  double fx = std::floor(x), fy = std::floor(y);
  auto ix = static_cast<uint32_t>(static_cast<int32_t>(fx));
  auto iy = static_cast<uint32_t>(static_cast<int32_t>(fy));
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
  double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
  return mix(mix(a, b, tx), mix(c, d, tx), ty);
}

// Fractal sum of value noise, normalised to about 0..1.
inline double fbm(double x, double y, int octaves, uint32_t seed = 0) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * valueNoise(x, y, seed + static_cast<uint32_t>(i));
    norm += amp;
    // Rotate between octaves so the lattice does not show.
    double nx = 1.6 * x + 1.2 * y, ny = -1.2 * x + 1.6 * y;
    x = nx + 17.3;
    y = ny + 5.1;
    amp *= 0.5;
  }
  return sum / norm;
}

}  // namespace artgen
