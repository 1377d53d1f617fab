// The floor for resampling a render: libsoxr alone, set up as the audio clock sets it (HQ, no
// dither, 16-bit stereo, one thread), taking the card's own output (a `modplay --native --wav`
// file) to 48 kHz in blocks of 8192 frames, and writing nothing. Prints the CPU seconds. A second
// argument picks another recipe: hq, mq, lq, 16 (16-bit precision) or 20.
//   soxr_floor NATIVE.wav [RECIPE]
#include <soxr.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: soxr_floor NATIVE.wav [hq|mq|lq|16|20]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() < 44 || std::memcmp(file.data(), "RIFF", 4) != 0) {
    std::fprintf(stderr, "soxr_floor: %s: not a WAV file\n", argv[1]);
    return 1;
  }
  uint32_t rate = 0;
  std::memcpy(&rate, file.data() + 24, 4);
  size_t frames = (file.size() - 44) / 4;
  std::vector<int16_t> card(frames * 2);
  std::memcpy(card.data(), file.data() + 44, frames * 4);

  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  std::string recipe = argc > 2 ? argv[2] : "hq";
  unsigned long q = recipe == "mq"   ? SOXR_MQ
                    : recipe == "lq" ? SOXR_LQ
                    : recipe == "16" ? SOXR_16_BITQ
                    : recipe == "20" ? SOXR_20_BITQ
                                     : SOXR_HQ;
  soxr_quality_spec_t quality = soxr_quality_spec(q, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(rate, 48000, 2, &error, &io, &quality, &runtime);
  if (!soxr) {
    std::fprintf(stderr, "soxr_floor: %s\n", error);
    return 1;
  }
  rusage start{}, end{};
  getrusage(RUSAGE_SELF, &start);
  std::vector<int16_t> out(4096 * 2);
  size_t made = 0;
  for (size_t at = 0; at <= frames;) {
    size_t n = at < frames ? std::min<size_t>(8192, frames - at) : 0;
    size_t used = 0;
    for (;;) {
      size_t done = 0, inDone = 0;
      soxr_process(soxr, n ? card.data() + 2 * (at + used) : nullptr, n - used, &inDone,
                   out.data(), 4096, &done);
      used += inDone;
      made += done;
      if (used >= n && done < 4096) break;
    }
    if (n == 0) break;
    at += n;
  }
  getrusage(RUSAGE_SELF, &end);
  soxr_delete(soxr);
  auto seconds = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  std::printf("%.3f s cpu, %zu card frames at %u Hz to %zu frames at 48000 Hz\n",
              seconds(end) - seconds(start), frames, rate, made);
  return 0;
}
