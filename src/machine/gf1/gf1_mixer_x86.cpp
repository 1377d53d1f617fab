// The card mixer's vector kernels for x86-64 (gf1_mix_kernels.h): AVX2, eight frames a step, and
// AVX-512 with its 8- and 16-bit instructions (BW), sixteen a step. Each gives exactly the plain
// loops' sums and samples (gf1_mixer.cpp): the same integer products, added in the same order.
// Each function is compiled for its own instructions (gnu::target), and vectorMixKernels offers a
// set only where the processor has them (base/vector_width.h). Elsewhere it offers none.
// Thread rules: the kernels touch only the buffers they are given.
#include "base/vector_width.h"
#include "machine/gf1/gf1_mix_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <algorithm>

namespace kv {

namespace {

// ---- AVX2: eight frames a step ----

// The 8-bit interpolations at the eight positions in `at`, from each frame's byte pair spread
// into the high bytes of two words (`words`, bytes 1 and 3 of each lane): shifted down
// (sign-extended), then weighted (512 - fraction, fraction) by a multiply-add.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i weighPairs(__m256i words, __m256i at) {
  __m256i fraction = _mm256_and_si256(at, _mm256_set1_epi32(0x1FF));
  __m256i weights = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(512), fraction),
                                    _mm256_slli_epi32(fraction, 16));
  return _mm256_madd_epi16(_mm256_srai_epi16(words, 8), weights);
}

// The samples of the lanes in `live` (the others read nothing and are 0): the four bytes at each
// address gathered, the first two spread.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i byteSamples(const int8_t* bytes,
                                                                       __m256i at, __m256i live) {
  const __m256i spread =
      _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13,
                       -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13);
  __m256i four =
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(bytes),
                                  _mm256_srli_epi32(at, 9), live, 1);
  return weighPairs(_mm256_shuffle_epi8(four, spread), at);
}

// The same for eight frames moving forwards by at most four bytes a frame: their pairs lie in
// the 16 bytes from the first frame's address (frames 0-3) and from the fifth's (frames 4-7),
// loaded whole and picked out by a byte shuffle instead of a gather.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i nearbyByteSamples(const int8_t* bytes,
                                                                             __m256i at,
                                                                             uint32_t first,
                                                                             uint32_t fifth) {
  __m256i window = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + fifth)), 1);
  __m256i base = _mm256_setr_epi32(int32_t(first), int32_t(first), int32_t(first), int32_t(first),
                                   int32_t(fifth), int32_t(fifth), int32_t(fifth), int32_t(fifth));
  // Each lane's byte index i (at most 13) as the lane's shuffle bytes 80h, i, 80h, i + 1.
  __m256i index = _mm256_sub_epi32(_mm256_srli_epi32(at, 9), base);
  __m256i control =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(index, 8), _mm256_slli_epi32(index, 24)),
                       _mm256_set1_epi32(0x01800080));
  return weighPairs(_mm256_shuffle_epi8(window, control), at);
}

// Whether a run of `frames` frames in groups of `width`, moving forwards by at most four bytes a
// frame, can take each four frames' pairs from the 16 bytes at the first's address. The loads
// are whole, so a short last group reads as a whole one: its last four frames need 16 bytes of
// memory from theirs.
inline bool nearbyGroups(int32_t position, int32_t step, size_t frames, size_t width) {
  const size_t whole = (frames + width - 1) / width * width;
  const int32_t lastFour = position + step * static_cast<int32_t>(whole - 4);
  return step >= 0 && step <= 4 * 512 &&
         (static_cast<uint32_t>(lastFour) >> 9) + 16 <= gf1::MemoryBytes;
}

// Four sums plus four products: all four for a whole group, else those of `mask` only (the
// others are neither read nor written). Whole groups keep to plain loads and stores, which every
// processor does at full speed (masked stores are slow on some).
template <bool Whole>
[[gnu::target("avx2"), gnu::always_inline]] inline void addFour(double* sums, __m256i mask,
                                                                __m256d products) {
  if constexpr (Whole)
    _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_loadu_pd(sums), products));
  else
    _mm256_maskstore_pd(sums, mask, _mm256_add_pd(_mm256_maskload_pd(sums, mask), products));
}

// Eight frames from `position` (byteSamples, or nearbyByteSamples) times the gains, added to
// their sums: those of `live` (all of them for a whole group); the others read nothing and leave
// their sums as they are.
template <bool Whole>
[[gnu::target("avx2"), gnu::always_inline]] inline void mixEight(const int8_t* bytes,
                                                                 int32_t position, int32_t step,
                                                                 bool nearby, __m256i live,
                                                                 __m256d l4, __m256d r4,
                                                                 double* left, double* right) {
  const __m256i offsets =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
  const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(position), offsets);
  const __m256i sample = nearby ? nearbyByteSamples(bytes, at, static_cast<uint32_t>(position) >> 9,
                                                    static_cast<uint32_t>(position + 4 * step) >> 9)
                                : byteSamples(bytes, at, live);
  const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sample));
  const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sample, 1));
  const __m256i liveLow = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(live));
  const __m256i liveHigh = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(live, 1));
  addFour<Whole>(left, liveLow, _mm256_mul_pd(low, l4));
  addFour<Whole>(left + 4, liveHigh, _mm256_mul_pd(high, l4));
  addFour<Whole>(right, liveLow, _mm256_mul_pd(low, r4));
  addFour<Whole>(right + 4, liveHigh, _mm256_mul_pd(high, r4));
}

// Whole groups of eight frames, then the last frames (fewer than eight) as one more group whose
// lanes past the run are not live. Reads up to two bytes past each pair, so the run must end
// three bytes short of the end of memory.
[[gnu::target("avx2")]] void mixBytesAvx2(const int8_t* bytes, int32_t position, int32_t step,
                                          double l, double r, double* left, double* right,
                                          size_t frames) {
  const __m256d l4 = _mm256_set1_pd(l), r4 = _mm256_set1_pd(r);
  const bool nearby = nearbyGroups(position, step, frames, 8);
  size_t f = 0;
  for (; f + 8 <= frames; f += 8, position += 8 * step)
    mixEight<true>(bytes, position, step, nearby, _mm256_set1_epi32(-1), l4, r4, left + f,
                   right + f);
  if (f == frames) return;
  const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(frames - f)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  mixEight<false>(bytes, position, step, nearby, live, l4, r4, left + f, right + f);
}

// ---- AVX-512 (BW): sixteen frames a step ----
// As the AVX2 steps, a 128-bit lane at a time. Plain vector arithmetic on these two types where
// it will do (GCC 12's AVX-512 intrinsics warn spuriously of uninitialised values).

using Lanes16 = int32_t __attribute__((vector_size(64)));  // positions, samples
using Doubles8 = double __attribute__((vector_size(64)));  // eight samples as doubles

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i weighPairs16(__m512i words,
                                                                                    Lanes16 at) {
  Lanes16 fraction = at & 0x1FF;
  Lanes16 weights = (512 - fraction) | (fraction << 16);
  return _mm512_madd_epi16(_mm512_srai_epi16(words, 8), __m512i(weights));
}

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i byteSamples16(
    const int8_t* bytes, Lanes16 at, __mmask16 live) {
  // Lane k's shuffle bytes 80h, 4k, 80h, 4k + 1 (in each 128-bit lane): its first two bytes.
  const Lanes16 spread = {0x01800080, 0x05800480, 0x09800880, 0x0D800C80, 0x01800080, 0x05800480,
                          0x09800880, 0x0D800C80, 0x01800080, 0x05800480, 0x09800880, 0x0D800C80,
                          0x01800080, 0x05800480, 0x09800880, 0x0D800C80};
  __m512i four =
      _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, __m512i(at >> 9), bytes, 1);
  return weighPairs16(_mm512_shuffle_epi8(four, __m512i(spread)), at);
}

// Sixteen frames moving forwards by at most four bytes a frame: each four's pairs lie in the 16
// bytes from the first of them.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i nearbyByteSamples16(
    const int8_t* bytes, Lanes16 at) {
  const Lanes16 address = at >> 9;
  auto window16 = [&](int lane) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + address[lane]));
  };
  __m512i window = _mm512_zextsi128_si512(window16(0));
  window = _mm512_inserti32x4(window, window16(4), 1);
  window = _mm512_inserti32x4(window, window16(8), 2);
  window = _mm512_inserti32x4(window, window16(12), 3);
  // Each lane's byte index i (at most 13) as the lane's shuffle bytes 80h, i, 80h, i + 1.
  Lanes16 index = address - __builtin_shufflevector(address, address, 0, 0, 0, 0, 4, 4, 4, 4, 8, 8,
                                                    8, 8, 12, 12, 12, 12);
  Lanes16 control = (index << 8) + (index << 24) + 0x01800080;
  return weighPairs16(_mm512_shuffle_epi8(window, __m512i(control)), at);
}

// Eight sums plus eight products, of the frames in `live` only.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void addMasked8(double* sums,
                                                                               __mmask8 live,
                                                                               __m512d products) {
  _mm512_mask_storeu_pd(sums, live, _mm512_add_pd(_mm512_maskz_loadu_pd(live, sums), products));
}

// Sixteen frames from `position`, those of `live`, as mixEight.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void mixSixteen(
    const int8_t* bytes, int32_t position, int32_t step, bool nearby, __mmask16 live, __m512d l8,
    __m512d r8, double* left, double* right) {
  const Lanes16 at =
      position + Lanes16{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} * step;
  const Lanes16 sample =
      Lanes16(nearby ? nearbyByteSamples16(bytes, at) : byteSamples16(bytes, at, live));
  const __m512d low = __m512d(__builtin_convertvector(
      __builtin_shufflevector(sample, sample, 0, 1, 2, 3, 4, 5, 6, 7), Doubles8));
  const __m512d high = __m512d(__builtin_convertvector(
      __builtin_shufflevector(sample, sample, 8, 9, 10, 11, 12, 13, 14, 15), Doubles8));
  const __mmask8 first = __mmask8(live), second = __mmask8(live >> 8);
  addMasked8(left, first, _mm512_mul_pd(low, l8));
  addMasked8(left + 8, second, _mm512_mul_pd(high, l8));
  addMasked8(right, first, _mm512_mul_pd(low, r8));
  addMasked8(right + 8, second, _mm512_mul_pd(high, r8));
}

[[gnu::target("avx512f,avx512bw")]] void mixBytesAvx512(const int8_t* bytes, int32_t position,
                                                        int32_t step, double l, double r,
                                                        double* left, double* right,
                                                        size_t frames) {
  const __m512d l8 = _mm512_set1_pd(l), r8 = _mm512_set1_pd(r);
  const bool nearby = nearbyGroups(position, step, frames, 16);
  size_t f = 0;
  for (; f + 16 <= frames; f += 16, position += 16 * step)
    mixSixteen(bytes, position, step, nearby, 0xFFFF, l8, r8, left + f, right + f);
  if (f == frames) return;
  const __mmask16 live = __mmask16((1u << (frames - f)) - 1);
  mixSixteen(bytes, position, step, nearby, live, l8, r8, left + f, right + f);
}

// The sums' start and their samples (sumsToSamplesPlain), eight frames a step.
[[gnu::target("avx512f,avx512bw")]] void startSumsAvx512(double* left, double* right, size_t frames,
                                                         double l, double r) {
  const __m512d l8 = _mm512_set1_pd(l), r8 = _mm512_set1_pd(r);
  for (size_t f = 0; f < frames; f += 8) {
    const __mmask8 live = __mmask8((1u << std::min<size_t>(8, frames - f)) - 1);
    _mm512_mask_storeu_pd(left + f, live, l8);
    _mm512_mask_storeu_pd(right + f, live, r8);
  }
}

// Eight sums (of `live`) offset, scaled and truncated as sumsToSamplesPlain does.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m256i scaledSums8(
    const double* sums, __mmask8 live) {
  return _mm512_maskz_cvttpd_epi32(
      live,
      _mm512_mul_pd(_mm512_add_pd(_mm512_maskz_loadu_pd(live, sums), _mm512_set1_pd(SumOffset)),
                    _mm512_set1_pd(MixScale)));
}

[[gnu::target("avx512f,avx512bw")]] void sumsToSamplesAvx512(const double* left,
                                                             const double* right, int16_t* stereo,
                                                             size_t frames) {
  const __m512i interleave =
      _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  for (size_t f = 0; f < frames; f += 8) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(8, frames - f));
    const __mmask8 live = __mmask8((1u << count) - 1);
    // Left and right side by side, offset to signed and narrowed with saturation (as
    // saturateSum's clamp).
    const __m512i both =
        _mm512_permutex2var_epi32(_mm512_castsi256_si512(scaledSums8(left + f, live)), interleave,
                                  _mm512_castsi256_si512(scaledSums8(right + f, live)));
    _mm512_mask_cvtsepi32_storeu_epi16(stereo + 2 * f, __mmask16((1u << (2 * count)) - 1),
                                       _mm512_add_epi32(both, _mm512_set1_epi32(INT16_MIN)));
  }
}

constexpr MixKernels Avx2MixKernels{.mixBytes = mixBytesAvx2,
                                    .mixBytesReads = 4,
                                    .startSums = startSumsPlain,
                                    .sumsToSamples = sumsToSamplesPlain};
constexpr MixKernels Avx512MixKernels{.mixBytes = mixBytesAvx512,
                                      .mixBytesReads = 4,
                                      .startSums = startSumsAvx512,
                                      .sumsToSamples = sumsToSamplesAvx512};

}  // namespace

const MixKernels* vectorMixKernels(MixKernelSet set) {
  switch (set) {
    case MixKernelSet::Avx2:
      return widestVectors() != VectorWidth::Basic ? &Avx2MixKernels : nullptr;
    case MixKernelSet::Avx512:
      return hasAvx512Words() ? &Avx512MixKernels : nullptr;
  }
  return nullptr;
}

}  // namespace kv

#else

namespace kv {

const MixKernels* vectorMixKernels(MixKernelSet) {
  return nullptr;
}

}  // namespace kv

#endif
