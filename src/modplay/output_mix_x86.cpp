// The output mix for x86-64 with AVX2: eight frames a step, each side's sum of two products
// made by one 16-bit multiply-add (vpmaddwd) on the frame's left and right samples, then rounded,
// saturated and counted as the plain loop does. Elsewhere there is none.
#include "base/vector_width.h"
#include "modplay/output_mix.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace kv::modplay {

namespace {

// Two 16-bit shares side by side, as each frame's left and right samples lie.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i sharePair(int32_t first,
                                                                     int32_t second) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

// A side's sums rounded to samples (halves up), still 32 bits wide; each lane of `beyond` counts
// its samples past either rail (a compare gives -1 where one is).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i side(__m256i frames, __m256i shares,
                                                                __m256i& beyond) {
  __m256i sum = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(frames, shares), _mm256_set1_epi32(128)), 8);
  beyond = _mm256_sub_epi32(beyond, _mm256_cmpgt_epi32(sum, _mm256_set1_epi32(32767)));
  beyond = _mm256_sub_epi32(beyond, _mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), sum));
  return sum;
}

[[gnu::target("avx2")]] uint64_t mixSharesAvx2(int16_t* stereo, size_t frames,
                                               OutputShares shares) {
  const __m256i left = sharePair(shares.own, shares.other);
  const __m256i right = sharePair(shares.other, shares.own);
  // The pack below puts each 128-bit lane's four left samples before its four right ones; this
  // puts them back in frame order.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  __m256i beyond = _mm256_setzero_si256();
  size_t f = 0;
  for (; f + 8 <= frames; f += 8) {
    auto* at = reinterpret_cast<__m256i*>(stereo + 2 * f);
    const __m256i in = _mm256_loadu_si256(at);
    const __m256i l = side(in, left, beyond), r = side(in, right, beyond);
    _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_packs_epi32(l, r), interleave));
  }
  alignas(32) uint32_t counts[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(counts), beyond);
  uint64_t clipped = 0;
  for (uint32_t count : counts) clipped += count;
  return clipped + mixSharesPlain(stereo + 2 * f, frames - f, shares);
}

}  // namespace

MixShares vectorMixShares() {
  return vectorFeatures().widest != VectorWidth::Basic ? mixSharesAvx2 : nullptr;
}

}  // namespace kv::modplay

#else

namespace kv::modplay {

MixShares vectorMixShares() {
  return nullptr;
}

}  // namespace kv::modplay

#endif
