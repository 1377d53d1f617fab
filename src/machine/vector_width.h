// The widest vector instructions this machine offers, asked of the processor once. Code with
// paths for several widths picks one with it; each path gives the same results, which the
// environment's KV_VECTORS=basic or KV_VECTORS=avx2 lets a test check on one machine (each keeps
// the narrower paths).
#pragma once
#include <cstdlib>
#include <cstring>

namespace kv {

enum class VectorWidth { Basic, Avx2, Avx512 };

inline VectorWidth widestVectors() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const VectorWidth widest = [] {
    const char* asked = std::getenv("KV_VECTORS");
    const bool basic = asked && std::strcmp(asked, "basic") == 0;
    const bool avx2 = asked && std::strcmp(asked, "avx2") == 0;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && !basic && !avx2) return VectorWidth::Avx512;
    if (__builtin_cpu_supports("avx2") && !basic) return VectorWidth::Avx2;
    return VectorWidth::Basic;
  }();
  return widest;
#else
  return VectorWidth::Basic;
#endif
}

// AVX-512 with its 8- and 16-bit instructions (BW).
inline bool hasAvx512Words() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    __builtin_cpu_init();
    return widestVectors() == VectorWidth::Avx512 && __builtin_cpu_supports("avx512bw");
  }();
  return has;
#else
  return false;
#endif
}

// AVX-512 with its 16-bit word instructions (BW) and their fused dot products (VNNI).
inline bool hasAvx512WordDots() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = hasAvx512Words() && __builtin_cpu_supports("avx512vnni");
  return has;
#else
  return false;
#endif
}

}  // namespace kv
