#include "machine/gf1/gf1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/vector_width.h"

namespace kv {

using namespace gf1;

namespace {

// High word: address bits 19..7 in bits 12..0. Low word: address bits 6..0 in bits 15..9, then
// the 9-bit fraction; so the 29-bit position is simply (high & 1FFFh) << 16 | low.
constexpr int32_t withHigh(int32_t value, uint16_t high) {
  return (int32_t{high & 0x1FFF} << 16) | (value & 0xFFFF);
}
constexpr int32_t withLow(int32_t value, uint16_t low) {
  return (value & ~0xFFFF) | low;
}
// Loop bounds keep only 4 fraction bits (bits 8..5 of the low word).
constexpr uint16_t BoundLowMask = 0xFFE0;

int64_t gainLeft(const Gf1Voice& v) {
  return volumeGain(v.ramp.current - PanAttenuation[15 - v.pan]);
}
int64_t gainRight(const Gf1Voice& v) {
  return volumeGain(v.ramp.current - PanAttenuation[v.pan]);
}

// Samples are 16-bit scale times 512 (9 fraction bits), gains 2^-24 units.
constexpr int MixShift = VolumeGainShift + 9;
constexpr int64_t MixRound = int64_t{1} << (MixShift - 1);

// The output sample of a sum (an exact integer below 2^53, held in a double): (sum + MixRound)
// >> MixShift saturated to 16 bits, in steps the vector unit has. The sum is offset by 32768
// output steps, so that truncation is the floor wherever the result is not clamped to 0 anyway;
// the offset and the scaling are exact for every sum that is not far beyond the rails, and those
// still land beyond them.
constexpr double MixScale = 1.0 / double(int64_t{1} << MixShift);
constexpr double SumOffset = double(MixRound) - INT16_MIN * double(int64_t{1} << MixShift);
int16_t saturateSum(double sum) {
  int32_t v = static_cast<int32_t>((sum + SumOffset) * MixScale);
  v = v < 0 ? 0 : v;
  v = v > UINT16_MAX ? UINT16_MAX : v;
  return static_cast<int16_t>(v + INT16_MIN);
}

}  // namespace

void Gf1::reset() {
  laterFrames_ = 0;  // the frames waiting are from before the reset: nobody hears them now
  s_ = Gf1State{};
  standingValid_ = false;
}

void Gf1::resetVoices() {
  s_.voices.fill(Gf1Voice{});
  s_.activeVoices = MinVoices;
  s_.dmaControl = s_.timerControl = s_.sampleControl = 0;
}

bool Gf1::outputEnabled() const {
  return (s_.reset & (ResetRun | ResetDacEnable)) == (ResetRun | ResetDacEnable) &&
         !(s_.mixControl & MixLineOutOff);
}

uint8_t Gf1::in8(uint16_t port) {
  flush();
  standingValid_ = false;  // reading 8Fh clears IRQ bits that a standing voice may raise again
  uint16_t offset = static_cast<uint16_t>(port - base_);
  uint8_t reg = s_.registerSelect;
  switch (offset) {
    case IrqStatusPort:
      return irqStatus();
    case TimerControlPort:
      return 0;  // no timer has expired
    case VoiceSelectPort:
      return s_.voiceSelect;
    case RegisterSelectPort:
      return s_.busLatch;
    case DataLowPort: {
      // 8-bit registers read back through 3X4h too, without the side effect of 8Fh.
      uint16_t value = readRegister(reg, false);
      return s_.busLatch = static_cast<uint8_t>(value);
    }
    case DataHighPort: {
      uint16_t value =
          isWordRegister(reg) ? readRegister(reg, false) >> 8 : readRegister(reg, true);
      return s_.busLatch = static_cast<uint8_t>(value);
    }
    case DramPort:
      return s_.memory[s_.dramAddress];  // no auto-increment
    default:
      return 0xFF;  // mix control (write only) and unused ports; programs read them as a delay
  }
}

// Every register write lands here; each case masks to the register's width.
void Gf1::writeRegister(uint8_t reg, uint16_t value) {
  Gf1Voice& v = voice();
  switch (reg) {
    case SetControl:
      v.wave.control = static_cast<uint8_t>(value);
      break;
    case SetFrequency:
      v.frequency = value;
      v.wave.increment = value >> 1;  // bit 0 is ignored
      break;
    case SetStartHigh:
      v.wave.start = withHigh(v.wave.start, value);
      break;
    case SetStartLow:
      v.wave.start = withLow(v.wave.start, value & BoundLowMask);
      break;
    case SetEndHigh:
      v.wave.end = withHigh(v.wave.end, value);
      break;
    case SetEndLow:
      v.wave.end = withLow(v.wave.end, value & BoundLowMask);
      break;
    case SetVolumeRate:
      v.rampRate = static_cast<uint8_t>(value);
      v.ramp.increment = value & 0x3F;
      v.rampWait = 0;
      break;
    case SetVolumeStart:
      v.ramp.start = (value & 0xFF) << 4;
      break;
    case SetVolumeEnd:
      v.ramp.end = (value & 0xFF) << 4;
      break;
    case SetVolume:
      v.ramp.current = value >> 4;  // bits 3..0 unused
      break;
    case SetAccHigh:
      v.wave.current = withHigh(v.wave.current, value);
      break;
    case SetAccLow:
      v.wave.current = withLow(v.wave.current, value);
      break;
    case SetBalance:
      v.pan = value & 0x0F;
      break;
    case SetVolumeControl:
      v.ramp.control = static_cast<uint8_t>(value);
      v.rampWait = 0;
      break;
    case SetVoices:
      // The SDK forces counts below 14 up to 14.
      s_.activeVoices = std::clamp<uint32_t>((value & 0x1F) + 1u, MinVoices, MaxVoices);
      break;
    case DmaControl:
      s_.dmaControl = static_cast<uint8_t>(value);
      break;
    case SetDmaAddress:
      s_.dmaAddress = value;
      break;
    case SetDramLow:
      s_.dramAddress = (s_.dramAddress & 0xF0000) | value;
      break;
    case SetDramHigh:
      s_.dramAddress = (s_.dramAddress & 0xFFFF) | (value & 0x0Fu) << 16;  // bits 3..0 only
      break;
    case TimerControl:
      s_.timerControl = static_cast<uint8_t>(value);
      break;
    case Timer1:
      s_.timer1 = static_cast<uint8_t>(value);
      break;
    case Timer2:
      s_.timer2 = static_cast<uint8_t>(value);
      break;
    case SetSampleRate:
      s_.sampleRate = static_cast<uint8_t>(value);
      break;
    case SampleControl:
      s_.sampleControl = static_cast<uint8_t>(value);
      break;
    case SetJoystick:
      s_.joystickTrim = static_cast<uint8_t>(value);
      break;
    case MasterReset: {
      // Bits 3-7 do not exist. A write with b0 = 0 holds the chip in reset and clears b1-b2; so
      // does the write that takes b0 from 0 to 1, so leaving reset takes two writes (01h, 07h).
      uint8_t bits = value & 0x07;
      if (!(bits & ResetRun)) {
        s_.reset = 0;
        resetVoices();
      } else {
        s_.reset = (s_.reset & ResetRun) ? bits : ResetRun;
      }
      break;
    }
    default:
      break;  // read-only or absent registers
  }
}

uint16_t Gf1::readRegister(uint8_t reg, bool consume) {
  const Gf1Voice& v = voice();
  switch (reg) {
    case GetControl:
      return v.wave.control;
    case GetFrequency:
      return v.frequency;
    case GetStartHigh:
      return static_cast<uint16_t>(v.wave.start >> 16);
    case GetStartLow:
      return static_cast<uint16_t>(v.wave.start);
    case GetEndHigh:
      return static_cast<uint16_t>(v.wave.end >> 16);
    case GetEndLow:
      return static_cast<uint16_t>(v.wave.end);
    case GetVolumeRate:
      return v.rampRate;
    case GetVolumeStart:
      return static_cast<uint16_t>(v.ramp.start >> 4);
    case GetVolumeEnd:
      return static_cast<uint16_t>(v.ramp.end >> 4);
    case GetVolume:
      return static_cast<uint16_t>(v.ramp.current << 4);
    case GetAccHigh:
      return static_cast<uint16_t>(v.wave.current >> 16);
    case GetAccLow:
      return static_cast<uint16_t>(v.wave.current);
    case GetBalance:
      return v.pan;
    case GetVolumeControl:
      return v.ramp.control;
    case GetVoices:
      return static_cast<uint16_t>(0xC0 | (s_.activeVoices - 1));
    case GetIrqv:
      return consume ? takeIrqSource() : irqSource();
    // Global registers read at their own number. No DMA or sampling runs, so their terminal
    // count bit (b6) is never pending.
    case DmaControl:
      return s_.dmaControl & ~0x40;
    case SampleControl:
      return s_.sampleControl & ~0x40;
    case SetDmaAddress:
      return s_.dmaAddress;
    case SetDramLow:
      return static_cast<uint16_t>(s_.dramAddress);
    case SetDramHigh:
      return static_cast<uint16_t>(s_.dramAddress >> 16);
    case TimerControl:
      return s_.timerControl;
    case Timer1:
      return s_.timer1;
    case Timer2:
      return s_.timer2;
    case SetSampleRate:
      return s_.sampleRate;
    case SetJoystick:
      return s_.joystickTrim;
    case MasterReset:
      return s_.reset;
    default:
      return 0;
  }
}

// 8Fh: the lowest active voice with a pending IRQ; b7 = 0 for a wave IRQ, b6 = 0 for a ramp
// IRQ, b5 always 1. E0h when none is pending. (Which voice comes first is not documented.)
uint8_t Gf1::irqSource() const {
  for (uint32_t i = 0; i < s_.activeVoices; ++i) {
    const Gf1Voice& v = s_.voices[i];
    bool wave = v.wave.control & VoiceIrqPending, ramp = v.ramp.control & VoiceIrqPending;
    if (wave || ramp) return static_cast<uint8_t>(0x20 | i | (wave ? 0 : 0x80) | (ramp ? 0 : 0x40));
  }
  return 0xE0;
}

uint8_t Gf1::takeIrqSource() {
  uint8_t source = irqSource();
  if (source != 0xE0) {
    Gf1Voice& v = s_.voices[source & 0x1F];
    v.wave.control &= ~VoiceIrqPending;
    v.ramp.control &= ~VoiceIrqPending;
  }
  return source;
}

// 2X6h: b5 any wave IRQ pending, b6 any ramp IRQ pending. Reading it clears nothing.
uint8_t Gf1::irqStatus() const {
  uint8_t status = 0;
  for (uint32_t i = 0; i < s_.activeVoices; ++i) {
    if (s_.voices[i].wave.control & VoiceIrqPending) status |= IrqStatusWave;
    if (s_.voices[i].ramp.control & VoiceIrqPending) status |= IrqStatusRamp;
  }
  return status;
}

namespace {

// Linear interpolation between the sample under the position and the physically next one,
// weighted by the 9-bit fraction, always (GF1.md leaves open whether the GF1 skips it above
// FC = 1.0; interpolating always is its advice). 8-bit data is the top byte of a 16-bit value.
// Fetches wrap at 1 MB; 16-bit voices address words inside their 256 KB bank.
template <bool Sixteen>
int32_t interpolate(const uint8_t* mem, int32_t position) {
  uint32_t addr = static_cast<uint32_t>(position) >> 9;
  uint32_t next = (addr + 1) & (MemoryBytes - 1);
  int32_t frac = position & 0x1FF;
  int32_t s0, s1;
  if constexpr (Sixteen) {
    auto word = [mem](uint32_t a) {
      uint32_t byte = (a & 0xC0000) | (a & 0x1FFFF) << 1;
      return static_cast<int32_t>(static_cast<int16_t>(mem[byte] | mem[byte + 1] << 8));
    };
    s0 = word(addr);
    s1 = word(next);
  } else {
    s0 = static_cast<int8_t>(mem[addr]) * 256;
    s1 = static_cast<int8_t>(mem[next]) * 256;
  }
  return s0 * 512 + (s1 - s0) * frac;
}

// The mix is summed in doubles, which hold it exactly: a voice's sample (|s| <= 2^24) times its
// gain (< 2^24) is an integer below 2^48, and 32 of them stay below 2^53. So the sum is the same
// integer as in 64 bits, and the loop that scales and adds can use the vector unit.
constexpr size_t BlockFrames = 512;

// 8-bit frames read without the wrap, the position moving by `step` each frame: each frame's
// interpolation of its two bytes (the 16-bit value / 256) times the gains (times 256), added to
// the sums.
void mixBytes(const int8_t* bytes, int32_t position, int32_t step, double l, double r, double* left,
              double* right, size_t frames) {
  size_t f = 0;
#if defined(__SSE2__)
  // Four frames a step: each byte pair read as one word and weighted (512 - fraction,
  // fraction) by a multiply-add, the same integers as below, then scaled and added as below.
  const __m128i offsets = _mm_setr_epi32(0, step, 2 * step, 3 * step);
  const __m128i fractionMask = _mm_set1_epi32(0x1FF), whole = _mm_set1_epi32(512);
  const __m128d l2 = _mm_set1_pd(l), r2 = _mm_set1_pd(r);
  for (; f + 4 <= frames; f += 4, position += 4 * step) {
    __m128i at = _mm_add_epi32(_mm_set1_epi32(position), offsets);
    alignas(16) uint32_t addr[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(addr), _mm_srli_epi32(at, 9));
    uint16_t pair[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&pair[k], bytes + addr[k], 2);
    __m128i pairs = _mm_setr_epi16(static_cast<int16_t>(pair[0]), static_cast<int16_t>(pair[1]),
                                   static_cast<int16_t>(pair[2]), static_cast<int16_t>(pair[3]),
                                   0, 0, 0, 0);
    __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), pairs), 8);
    __m128i fraction = _mm_and_si128(at, fractionMask);
    __m128i weights = _mm_or_si128(_mm_sub_epi32(whole, fraction), _mm_slli_epi32(fraction, 16));
    __m128i sample = _mm_madd_epi16(words, weights);
    __m128d low = _mm_cvtepi32_pd(sample);
    __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(sample, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_pd(left + f, _mm_add_pd(_mm_loadu_pd(left + f), _mm_mul_pd(low, l2)));
    _mm_storeu_pd(left + f + 2, _mm_add_pd(_mm_loadu_pd(left + f + 2), _mm_mul_pd(high, l2)));
    _mm_storeu_pd(right + f, _mm_add_pd(_mm_loadu_pd(right + f), _mm_mul_pd(low, r2)));
    _mm_storeu_pd(right + f + 2, _mm_add_pd(_mm_loadu_pd(right + f + 2), _mm_mul_pd(high, r2)));
  }
#endif
  for (; f < frames; ++f, position += step) {
    uint32_t addr = static_cast<uint32_t>(position) >> 9;
    int32_t s0 = bytes[addr], s1 = bytes[addr + 1];
    int32_t sample = s0 * 512 + (s1 - s0) * (position & 0x1FF);
    left[f] += sample * l;
    right[f] += sample * r;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The 8-bit interpolations at the eight positions in `at`, from each frame's byte pair spread
// into the high bytes of two words (`words`, bytes 1 and 3 of each lane): shifted down
// (sign-extended), then weighted (512 - fraction, fraction) by a multiply-add.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i weighPairs(__m256i words, __m256i at) {
  __m256i fraction = _mm256_and_si256(at, _mm256_set1_epi32(0x1FF));
  __m256i weights = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(512), fraction),
                                    _mm256_slli_epi32(fraction, 16));
  return _mm256_madd_epi16(_mm256_srai_epi16(words, 8), weights);
}

// byteSamples of the lanes in `live` (the others read nothing and are 0): the four bytes at each
// address gathered, the first two spread.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i byteSamples(const int8_t* bytes,
                                                                       __m256i at, __m256i live) {
  const __m256i spread = _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9,
                                          -128, 12, -128, 13, -128, 0, -128, 1, -128, 4, -128, 5,
                                          -128, 8, -128, 9, -128, 12, -128, 13);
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

// Whether a run's whole groups of `width` frames (of `frames`), moving forwards by at most four
// bytes a frame, can take each four frames' pairs from the 16 bytes at the first's address: the
// last group's last four frames have 16 bytes of memory from theirs.
inline bool nearbyGroups(int32_t position, int32_t step, size_t frames, size_t width) {
  const int32_t lastFour = position + step * static_cast<int32_t>(frames / width * width - 4);
  return step >= 0 && step <= 4 * 512 && frames >= width &&
         (static_cast<uint32_t>(lastFour) >> 9) + 16 <= MemoryBytes;
}

// Four sums plus four products, of the lanes in `mask` only (the others are neither read nor
// written).
[[gnu::target("avx2"), gnu::always_inline]] inline void addMasked(double* sums, __m256i mask,
                                                                  __m256d products) {
  _mm256_maskstore_pd(sums, mask, _mm256_add_pd(_mm256_maskload_pd(sums, mask), products));
}

// Eight frames a step (byteSamples, or nearbyByteSamples), scaled and added as four-frame steps
// do. The last frames (fewer than eight) are one more step whose lanes past the run read nothing
// and leave the sums as they are. Reads up to two bytes past each pair, so the run must end three
// bytes short of the end of memory.
[[gnu::target("avx2")]] void mixBytesAvx2(const int8_t* bytes, int32_t position, int32_t step,
                                          double l, double r, double* left, double* right,
                                          size_t frames) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i offsets = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step));
  const __m256i all = _mm256_set1_epi32(-1);
  const __m256d l4 = _mm256_set1_pd(l), r4 = _mm256_set1_pd(r);
  // Forward steps of at most four bytes take their pairs from two 16-byte loads.
  const bool nearby = nearbyGroups(position, step, frames, 8);
  size_t f = 0;
  for (; f + 8 <= frames; f += 8, position += 8 * step) {
    __m256i at = _mm256_add_epi32(_mm256_set1_epi32(position), offsets);
    __m256i sample = nearby ? nearbyByteSamples(bytes, at, static_cast<uint32_t>(position) >> 9,
                                                static_cast<uint32_t>(position + 4 * step) >> 9)
                            : byteSamples(bytes, at, all);
    __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sample));
    __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sample, 1));
    _mm256_storeu_pd(left + f, _mm256_add_pd(_mm256_loadu_pd(left + f), _mm256_mul_pd(low, l4)));
    _mm256_storeu_pd(left + f + 4,
                     _mm256_add_pd(_mm256_loadu_pd(left + f + 4), _mm256_mul_pd(high, l4)));
    _mm256_storeu_pd(right + f,
                     _mm256_add_pd(_mm256_loadu_pd(right + f), _mm256_mul_pd(low, r4)));
    _mm256_storeu_pd(right + f + 4,
                     _mm256_add_pd(_mm256_loadu_pd(right + f + 4), _mm256_mul_pd(high, r4)));
  }
  if (f == frames) return;
  __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(frames - f)), lanes);
  __m256i at = _mm256_add_epi32(_mm256_set1_epi32(position), offsets);
  // The two loads are whole-lane reads, so they need their 16 bytes whether or not the lanes
  // past the run would use them: as if the run were a whole group.
  const uint32_t fifth = static_cast<uint32_t>(position + 4 * step) >> 9;
  __m256i sample = nearbyGroups(position, step, 8, 8)
                       ? nearbyByteSamples(bytes, at, static_cast<uint32_t>(position) >> 9, fifth)
                       : byteSamples(bytes, at, live);
  __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sample));
  __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sample, 1));
  __m256i liveLow = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(live));
  __m256i liveHigh = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(live, 1));
  addMasked(left + f, liveLow, _mm256_mul_pd(low, l4));
  addMasked(left + f + 4, liveHigh, _mm256_mul_pd(high, l4));
  addMasked(right + f, liveLow, _mm256_mul_pd(low, r4));
  addMasked(right + f + 4, liveHigh, _mm256_mul_pd(high, r4));
}

// The same sixteen frames a step with AVX-512: weighPairs, byteSamples and nearbyByteSamples a
// 128-bit lane at a time as there, and the last frames' lanes masked off. Plain vector arithmetic
// where it will do (GCC 12's AVX-512 intrinsics warn spuriously of uninitialised values).
#define KV_AVX512 gnu::target("avx512f,avx512bw")
using Lanes16 = uint32_t __attribute__((vector_size(64)));
using Ints8 = int32_t __attribute__((vector_size(32)));
using Words32 = int16_t __attribute__((vector_size(64)));
using Bytes64 = int8_t __attribute__((vector_size(64)));
using Ints16 = int32_t __attribute__((vector_size(64)));
using Doubles8 = double __attribute__((vector_size(64)));

[[KV_AVX512, gnu::always_inline]] inline __m512i weighPairs16(__m512i words, Lanes16 at) {
  Lanes16 fraction = at & 0x1FF;
  Lanes16 weights = (512 - fraction) | (fraction << 16);
  return _mm512_madd_epi16(__m512i(Words32(words) >> 8), __m512i(weights));
}

[[KV_AVX512, gnu::always_inline]] inline __m512i byteSamples16(const int8_t* bytes, Lanes16 at,
                                                               __mmask16 live) {
  constexpr Bytes64 spread = {-128, 0,  -128, 1,  -128, 4,  -128, 5, -128, 8, -128, 9, -128, 12,
                              -128, 13, -128, 0,  -128, 1,  -128, 4, -128, 5, -128, 8, -128, 9,
                              -128, 12, -128, 13, -128, 0,  -128, 1, -128, 4, -128, 5, -128, 8,
                              -128, 9,  -128, 12, -128, 13, -128, 0, -128, 1, -128, 4, -128, 5,
                              -128, 8,  -128, 9,  -128, 12, -128, 13};
  __m512i four =
      _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, __m512i(at >> 9), bytes, 1);
  return weighPairs16(_mm512_shuffle_epi8(four, __m512i(spread)), at);
}

// Sixteen frames moving forwards by at most four bytes a frame: each four's pairs lie in the 16
// bytes from the first of them.
[[KV_AVX512, gnu::always_inline]] inline __m512i nearbyByteSamples16(const int8_t* bytes,
                                                                     Lanes16 at) {
  const Lanes16 address = at >> 9;
  auto window16 = [&](uint32_t lane) {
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

// Each of sixteen samples times the gains added to its frame's sums, for the frames of `live`.
[[KV_AVX512, gnu::always_inline]] inline void addSamples16(double* left, double* right,
                                                           __m512i sample, __m512d l8, __m512d r8,
                                                           __mmask16 live) {
  const Ints16 lanes = Ints16(sample);
  __m512d low = __m512d(__builtin_convertvector(
      __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3, 4, 5, 6, 7), Doubles8));
  __m512d high = __m512d(__builtin_convertvector(
      __builtin_shufflevector(lanes, lanes, 8, 9, 10, 11, 12, 13, 14, 15), Doubles8));
  const __mmask8 first = __mmask8(live), second = __mmask8(live >> 8);
  _mm512_mask_storeu_pd(left, first,
                        _mm512_add_pd(_mm512_maskz_loadu_pd(first, left), _mm512_mul_pd(low, l8)));
  _mm512_mask_storeu_pd(
      left + 8, second,
      _mm512_add_pd(_mm512_maskz_loadu_pd(second, left + 8), _mm512_mul_pd(high, l8)));
  _mm512_mask_storeu_pd(right, first,
                        _mm512_add_pd(_mm512_maskz_loadu_pd(first, right), _mm512_mul_pd(low, r8)));
  _mm512_mask_storeu_pd(
      right + 8, second,
      _mm512_add_pd(_mm512_maskz_loadu_pd(second, right + 8), _mm512_mul_pd(high, r8)));
}

[[KV_AVX512]] void mixBytesAvx512(const int8_t* bytes, int32_t position, int32_t step, double l,
                                  double r, double* left, double* right, size_t frames) {
  const Lanes16 offsets =
      Lanes16{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} * static_cast<uint32_t>(step);
  const __m512d l8 = _mm512_set1_pd(l), r8 = _mm512_set1_pd(r);
  // Forward steps of at most four bytes take their pairs from four 16-byte loads.
  const bool nearby = nearbyGroups(position, step, frames, 16);
  size_t f = 0;
  for (; f + 16 <= frames; f += 16, position += 16 * step) {
    Lanes16 at = static_cast<uint32_t>(position) + offsets;
    __m512i sample = nearby ? nearbyByteSamples16(bytes, at) : byteSamples16(bytes, at, 0xFFFF);
    addSamples16(left + f, right + f, sample, l8, r8, 0xFFFF);
  }
  if (f == frames) return;
  const __mmask16 live = __mmask16((1u << (frames - f)) - 1);
  Lanes16 at = static_cast<uint32_t>(position) + offsets;
  // The four loads are whole-lane reads, so they need their 16 bytes whether or not the lanes
  // past the run would use them: as if the run were a whole group.
  __m512i sample = nearbyGroups(position, step, 16, 16) ? nearbyByteSamples16(bytes, at)
                                                         : byteSamples16(bytes, at, live);
  addSamples16(left + f, right + f, sample, l8, r8, live);
}

// The sums' start and their samples (sumsToSamples), eight frames a step.
[[KV_AVX512]] void startSums16(double* left, double* right, size_t frames, double l, double r) {
  const __m512d l8 = _mm512_set1_pd(l), r8 = _mm512_set1_pd(r);
  size_t f = 0;
  for (; f + 8 <= frames; f += 8) {
    _mm512_storeu_pd(left + f, l8);
    _mm512_storeu_pd(right + f, r8);
  }
  const __mmask8 live = __mmask8((1u << (frames - f)) - 1);
  _mm512_mask_storeu_pd(left + f, live, l8);
  _mm512_mask_storeu_pd(right + f, live, r8);
}

// Eight sums (of `live`) offset, scaled and truncated as sumsToSamples does.
[[KV_AVX512, gnu::always_inline]] inline Ints8 scaledSums8(const double* sums, __mmask8 live) {
  return Ints8(_mm512_maskz_cvttpd_epi32(
      live, _mm512_mul_pd(_mm512_add_pd(_mm512_maskz_loadu_pd(live, sums),
                                        _mm512_set1_pd(SumOffset)),
                          _mm512_set1_pd(MixScale))));
}

[[KV_AVX512]] void sumsToSamples16(const double* left, const double* right, int16_t* stereo,
                                   size_t frames) {
  for (size_t f = 0; f < frames; f += 8) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(8, frames - f));
    const __mmask8 live = __mmask8((1u << count) - 1);
    // Left and right side by side, offset to signed and narrowed with saturation (as
    // sumsToSamples' pack does).
    Lanes16 both = Lanes16(__builtin_shufflevector(scaledSums8(left + f, live),
                                                   scaledSums8(right + f, live),
                                                   0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14,
                                                   7, 15)) +
                   static_cast<uint32_t>(INT16_MIN);
    _mm512_mask_cvtsepi32_storeu_epi16(stereo + 2 * f, __mmask16((1u << (2 * count)) - 1),
                                       __m512i(both));
  }
}
#undef KV_AVX512
#endif

using MixBytes = void (*)(const int8_t*, int32_t, int32_t, double, double, double*, double*,
                          size_t);
// The widest steps this machine has (the same sums from each).
MixBytes pickMixBytes() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx512Words()) return mixBytesAvx512;
  if (widestVectors() != VectorWidth::Basic) return mixBytesAvx2;
#endif
  return mixBytes;
}
const MixBytes mixBytesWide = pickMixBytes();

// Every sum of a run's frames starting from the standing voices' constant, `l` and `r`.
void startSums(double* left, double* right, size_t frames, double l, double r) {
  std::fill_n(left, frames, l);
  std::fill_n(right, frames, r);
}

// The output samples of a run's sums (saturateSum).
void sumsToSamples(const double* left, const double* right, int16_t* stereo, size_t frames) {
  size_t f = 0;
#if defined(__SSE2__)
  // Four frames a step, saturated by the pack to 16 bits: the same as clamping first, as the
  // scaled sums stay far inside 32 bits.
  const __m128d offset = _mm_set1_pd(SumOffset), scale = _mm_set1_pd(MixScale);
  const __m128i bias = _mm_set1_epi32(INT16_MIN);
  auto scaled = [&](const double* sums) {
    return _mm_cvttpd_epi32(_mm_mul_pd(_mm_add_pd(_mm_loadu_pd(sums), offset), scale));
  };
  for (; f + 4 <= frames; f += 4) {
    __m128i first = _mm_unpacklo_epi32(scaled(left + f), scaled(right + f));
    __m128i second = _mm_unpacklo_epi32(scaled(left + f + 2), scaled(right + f + 2));
    __m128i out = _mm_packs_epi32(_mm_add_epi32(first, bias), _mm_add_epi32(second, bias));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stereo + 2 * f), out);
  }
#endif
  for (; f < frames; ++f) {
    stereo[2 * f] = saturateSum(left[f]);
    stereo[2 * f + 1] = saturateSum(right[f]);
  }
}

using StartSums = void (*)(double*, double*, size_t, double, double);
using SumsToSamples = void (*)(const double*, const double*, int16_t*, size_t);
// The widest steps this machine has for them (the same sums and samples from each).
struct SumSteps {
  StartSums start;
  SumsToSamples samples;
};
SumSteps pickSumSteps() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx512Words()) return {startSums16, sumsToSamples16};
#endif
  return {startSums, sumsToSamples};
}
const SumSteps sumSteps = pickSumSteps();
constexpr uint32_t WideReadBytes = 4;  // what mixBytesWide reads at each frame's address

// `frames` (<= BlockFrames) frames of a voice whose position moves by `step` each frame, at
// constant gains: 8-bit data away from the end of memory in one pass, else the samples first,
// then scaled and added.
template <bool Sixteen>
void mixRun(const uint8_t* mem, int32_t position, int32_t step, int64_t gl, int64_t gr,
            double* left, double* right, size_t frames) {
  // A run never wraps, so when it ends below the last byte of memory, 8-bit samples are read
  // without the wrap, and their interpolation (the 16-bit value / 256) is scaled by the gains.
  int32_t last = position + step * static_cast<int32_t>(frames - 1);
  uint32_t top = static_cast<uint32_t>(std::max(position, last)) >> 9;
  if (!Sixteen && top + 1 < MemoryBytes) {
    const auto* bytes = reinterpret_cast<const int8_t*>(mem);
    const double l = double(gl * 256), r = double(gr * 256);
    MixBytes mix = top + WideReadBytes - 1 < MemoryBytes ? mixBytesWide : mixBytes;
    mix(bytes, position, step, l, r, left, right, frames);
    return;
  }
  int32_t samples[BlockFrames];
  for (size_t f = 0; f < frames; ++f, position += step)
    samples[f] = interpolate<Sixteen>(mem, position);
  const double l = double(gl), r = double(gr);
  for (size_t f = 0; f < frames; ++f) {
    left[f] += samples[f] * l;
    right[f] += samples[f] * r;
  }
}

// `frames` frames of a voice whose position moves by `step` and whose volume moves by
// `volumeStep` each frame (a ramp stepping every frame, away from its bounds): the gains follow
// the volume frame by frame, each product as the frame-by-frame mix has it.
template <bool Sixteen>
void mixRamp(const uint8_t* mem, int32_t position, int32_t step, int32_t volume,
             int32_t volumeStep, uint8_t pan, double* left, double* right, size_t frames) {
  const int32_t towardsLeft = PanAttenuation[15 - pan], towardsRight = PanAttenuation[pan];
  for (size_t f = 0; f < frames; ++f, position += step, volume += volumeStep) {
    int64_t s = interpolate<Sixteen>(mem, position);
    left[f] += double(s * volumeGain(volume - towardsLeft));
    right[f] += double(s * volumeGain(volume - towardsRight));
  }
}

constexpr size_t Endless = SIZE_MAX;

// How many steps the wave takes from where it is before one that meets its boundary, wraps, or
// (stopped) re-raises its IRQ: within those, it simply moves by `step` a frame.
struct PlainSteps {
  size_t frames;
  int32_t step;
};
PlainSteps plainSteps(const Gf1Counter& c) {
  bool down = c.control & VoiceDecreasing;
  if (c.stopped()) {
    bool reraise = (c.control & VoiceIrqEnable) && !(c.control & VoiceIrqPending) &&
                   (down ? c.current <= c.start : c.current >= c.end);
    return {reraise ? 0 : Endless, 0};
  }
  // Bounds are below 2^29, so a step that stays short of its boundary never wraps.
  int32_t room = down ? c.current - c.start : c.end - c.current;  // the step meets it at >= room
  if (room <= 0) return {0, 0};
  if (c.increment == 0) return {Endless, 0};
  return {static_cast<size_t>((room - 1) / c.increment), down ? -c.increment : c.increment};
}

}  // namespace

int32_t Gf1::sampleAt(const Gf1Voice& v) const {
  return v.sixteenBit() ? interpolate<true>(s_.memory.data(), v.wave.current)
                        : interpolate<false>(s_.memory.data(), v.wave.current);
}

// `frames` frames of a voice: each frame outputs at the current position and volume, then the
// wave steps, then the ramp steps once every 8^n frames. The ramp's frame counter is kept per
// voice and restarts when 06h or 0Dh is written (GF1.md leaves shared or per voice open).
// The frames go in runs: between the wave's boundary events and the ramp's steps the position
// moves by a constant step and the gains hold, so a run is one tight loop. Without `Mix` only the
// counters move.
template <bool Mix>
void Gf1::runVoice(Gf1Voice& v, double* left, double* right, size_t frames) {
  int64_t gl = gainLeft(v), gr = gainRight(v);
  bool rollover = v.rollover();
  uint32_t period = v.rampPeriodFrames();
  if (v.ramp.stopped()) stepCounter(v.ramp, NoWrap, false);  // may re-raise its IRQ
  const uint8_t* mem = s_.memory.data();
  PlainSteps plain = plainSteps(v.wave);
  for (size_t f = 0; f < frames;) {
    // A ramp that steps every frame and stays short of its bounds, over a wave short of its own:
    // one pass, the volume moving by the ramp's step each frame (the clamp has nothing to do).
    if (period == 1 && plain.frames != 0 && !v.ramp.stopped()) {
      PlainSteps ramp = plainSteps(v.ramp);
      size_t n = std::min({frames - f, plain.frames, ramp.frames});
      if (n > 0) {
        if constexpr (Mix) {
          if (v.sixteenBit())
            mixRamp<true>(mem, v.wave.current, plain.step, v.ramp.current, ramp.step, v.pan,
                          left + f, right + f, n);
          else
            mixRamp<false>(mem, v.wave.current, plain.step, v.ramp.current, ramp.step, v.pan,
                           left + f, right + f, n);
        }
        v.wave.current += plain.step * static_cast<int32_t>(n);
        if (plain.frames != Endless) plain.frames -= n;
        v.ramp.current += ramp.step * static_cast<int32_t>(n);
        v.rampWait = 0;
        gl = gainLeft(v);
        gr = gainRight(v);
        f += n;
        continue;
      }
    }
    size_t n = frames - f;
    if (!v.ramp.stopped()) n = std::min<size_t>(n, period > v.rampWait ? period - v.rampWait : 1);
    if (plain.frames == 0) {
      n = 1;
      if constexpr (Mix) {
        int64_t s = sampleAt(v);
        left[f] += double(s * gl);
        right[f] += double(s * gr);
      }
      stepCounter(v.wave, WaveWrapMask, rollover);
      plain = plainSteps(v.wave);
    } else {
      n = std::min(n, plain.frames);
      if constexpr (Mix) {
        if (v.sixteenBit())
          mixRun<true>(mem, v.wave.current, plain.step, gl, gr, left + f, right + f, n);
        else
          mixRun<false>(mem, v.wave.current, plain.step, gl, gr, left + f, right + f, n);
      }
      v.wave.current += plain.step * static_cast<int32_t>(n);
      if (plain.frames != Endless) plain.frames -= n;
    }
    f += n;
    if (!v.ramp.stopped()) {
      v.rampWait += static_cast<uint32_t>(n);
      if (v.rampWait >= period) {
        v.rampWait = 0;
        stepCounter(v.ramp, NoWrap, false);
        // Bounds beyond the rails are undocumented; the volume is kept within 0..FFFh.
        v.ramp.current = std::clamp(v.ramp.current, 0, 0xFFF);
        gl = gainLeft(v);
        gr = gainRight(v);
      }
    }
  }
}

template <bool Mix>
void Gf1::run(int16_t* stereo, size_t frames) {
  double left[Mix ? BlockFrames : 1], right[Mix ? BlockFrames : 1];
  // Held in reset, nothing moves; with the DAC or line out off, voices move unheard.
  bool running = s_.reset & ResetRun;
  bool audible = outputEnabled();
  if (!running) {
    if constexpr (Mix) std::fill_n(stereo, 2 * frames, int16_t{0});
    return;
  }
  while (frames > 0) {
    size_t n = std::min(frames, BlockFrames);
    // Voices whose wave and ramp both stand still sound a constant: the byte under their
    // position at their volume (real cards do; drivers park idle voices on zeros for it).
    if (!standingValid_) {
      standingVoices_ = 0;
      standingLeft_ = standingRight_ = 0;
      for (uint32_t i = 0; i < s_.activeVoices; ++i) {
        Gf1Voice& v = s_.voices[i];
        if (!(v.wave.stopped() && v.ramp.stopped())) continue;
        stepCounter(v.wave, WaveWrapMask, false);  // only re-raises a pending IRQ
        stepCounter(v.ramp, NoWrap, false);
        int64_t s = sampleAt(v);
        standingLeft_ += s * gainLeft(v);
        standingRight_ += s * gainRight(v);
        standingVoices_ |= 1u << i;
      }
      standingValid_ = true;
    }
    if constexpr (Mix) {
      // The sums start from what the standing voices add (exact: with the moving voices' sums,
      // still below 2^53, in any order).
      sumSteps.start(left, right, n, double(standingLeft_), double(standingRight_));
    }
    const uint32_t active = s_.activeVoices == 32 ? ~0u : (1u << s_.activeVoices) - 1;
    for (uint32_t moving = active & ~standingVoices_; moving != 0; moving &= moving - 1) {
      Gf1Voice& v = s_.voices[std::countr_zero(moving)];
      runVoice<Mix>(v, left, right, n);
      if (v.wave.stopped() && v.ramp.stopped()) standingValid_ = false;  // it stands from now on
    }
    if constexpr (Mix) {
      if (audible) {
        sumSteps.samples(left, right, stereo, n);
      } else {
        std::fill_n(stereo, 2 * n, int16_t{0});
      }
      stereo += 2 * n;
    }
    frames -= n;
  }
}

void Gf1::render(int16_t* stereo, size_t frames) {
  flush();
  run<true>(stereo, frames);
}

void Gf1::advance(size_t frames) {
  flush();
  run<false>(nullptr, frames);
}

void Gf1::renderLater(int16_t* stereo, size_t frames) {
  // Frames that do not follow on from those waiting (elsewhere, or heard where those were not)
  // start a run of their own.
  const bool follows = stereo == nullptr
                           ? laterOut_ == nullptr
                           : laterOut_ != nullptr && stereo == laterOut_ + 2 * laterFrames_;
  if (laterFrames_ != 0 && !follows) flushLater();
  if (laterFrames_ == 0) laterOut_ = stereo;
  laterFrames_ += frames;
}

void Gf1::flushLater() {
  const size_t frames = laterFrames_;
  laterFrames_ = 0;
  if (laterOut_)
    run<true>(laterOut_, frames);
  else
    run<false>(nullptr, frames);
}

}  // namespace kv
