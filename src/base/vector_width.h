// The widest vector instructions this machine offers, asked of the processor once. Code with
// paths for several widths picks one with it; each path gives the same results, which the
// environment's KV_VECTORS=basic or KV_VECTORS=avx2 lets a test check on one machine (each keeps
// the narrower paths).
#pragma once
#include <cstdlib>
#include <cstring>

namespace kv {

enum class VectorWidth { Basic, Avx2, Avx512 };

// What the processor has, capped by KV_VECTORS.
struct VectorFeatures {
  VectorWidth widest = VectorWidth::Basic;
  bool avx512Words = false;     // AVX-512 with its 8- and 16-bit instructions (BW)
  bool avx512WordDots = false;  // and their fused dot products (VNNI)
};

#if defined(__x86_64__) && defined(__GNUC__)
inline VectorFeatures probeVectorFeatures() {
  const char* asked = std::getenv("KV_VECTORS");
  const bool basic = asked && std::strcmp(asked, "basic") == 0;
  const bool avx2 = asked && std::strcmp(asked, "avx2") == 0;
  __builtin_cpu_init();
  VectorFeatures found;
  if (__builtin_cpu_supports("avx512f") && !basic && !avx2)
    found.widest = VectorWidth::Avx512;
  else if (__builtin_cpu_supports("avx2") && !basic)
    found.widest = VectorWidth::Avx2;
  found.avx512Words = found.widest == VectorWidth::Avx512 && __builtin_cpu_supports("avx512bw");
  found.avx512WordDots = found.avx512Words && __builtin_cpu_supports("avx512vnni");
  return found;
}
#else
inline VectorFeatures probeVectorFeatures() {
  return {};
}
#endif

inline const VectorFeatures& vectorFeatures() {
  static const VectorFeatures features = probeVectorFeatures();
  return features;
}

inline VectorWidth widestVectors() {
  return vectorFeatures().widest;
}
inline bool hasAvx512Words() {
  return vectorFeatures().avx512Words;
}
inline bool hasAvx512WordDots() {
  return vectorFeatures().avx512WordDots;
}

}  // namespace kv
