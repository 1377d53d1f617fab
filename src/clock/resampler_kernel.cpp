#include "clock/resampler_kernel.h"

namespace kv::resampling {

namespace {

template <size_t Channels>
size_t plainKernel(Run& run) {
  return plainFrames<Channels>(run);
}

}  // namespace

const Kernels PlainKernels = {plainKernel<1>, plainKernel<2>, false};

const Kernels& kernelsFor(const VectorFeatures& vectors) {
  if (vectors.avx512WordDots) return Avx512Kernels;
  if (vectors.widest != VectorWidth::Basic) return Avx2Kernels;
  return PlainKernels;
}

}  // namespace kv::resampling
