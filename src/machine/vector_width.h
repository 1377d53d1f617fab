// The widest vector instructions this machine offers, asked of the processor once. Code with
// paths for several widths picks one with it; each path gives the same results.
#pragma once

namespace kv {

enum class VectorWidth { Basic, Avx2, Avx512 };

inline VectorWidth widestVectors() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const VectorWidth widest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return VectorWidth::Avx512;
    if (__builtin_cpu_supports("avx2")) return VectorWidth::Avx2;
    return VectorWidth::Basic;
  }();
  return widest;
#else
  return VectorWidth::Basic;
#endif
}

// AVX-512 with its 16-bit word instructions (BW) and their fused dot products (VNNI).
inline bool hasAvx512WordDots() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vnni");
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace kv
