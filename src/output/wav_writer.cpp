#include "output/wav_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace kv {

namespace {

constexpr uint32_t Channels = 2;
constexpr uint32_t BytesPerFrame = Channels * 2;
constexpr uint32_t HeaderBytes = 44;
// The data size a stream's header gives, as sox writes it when it cannot go back to fix it.
constexpr uint32_t StreamDataBytes = 0x7FFFF000;
static_assert(WavWriter::MaxFrames == (0xFFFFFFFFull - HeaderBytes) / BytesPerFrame);

void put16(uint8_t*& p, uint32_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t*& p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p, v >> 16);
}
void putTag(uint8_t*& p, const char* tag) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(tag[i]);
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, uint32_t rateHz)
    : file_(path), rateHz_(rateHz) {
  file_.unbuffered();  // the buffer here is the one that counts
  writeHeader();
}

WavWriter::WavWriter(OutputFile::StandardOutput out, uint32_t rateHz)
    : file_(out), rateHz_(rateHz), stream_(true) {
  file_.unbuffered();
  writeHeader();
}

WavWriter::~WavWriter() {
  finish();
}

void WavWriter::writeHeader() {
  uint32_t dataBytes = stream_ ? StreamDataBytes : static_cast<uint32_t>(frames_ * BytesPerFrame);
  std::array<uint8_t, HeaderBytes> header{};
  uint8_t* p = header.data();
  putTag(p, "RIFF");
  put32(p, HeaderBytes - 8 + dataBytes);
  putTag(p, "WAVE");
  putTag(p, "fmt ");
  put32(p, 16);  // PCM format chunk
  put16(p, 1);   // integer PCM
  put16(p, Channels);
  put32(p, rateHz_);
  put32(p, rateHz_ * BytesPerFrame);
  put16(p, BytesPerFrame);
  put16(p, 16);
  putTag(p, "data");
  put32(p, dataBytes);
  file_.write(header.data(), header.size());
}

void WavWriter::write(const int16_t* stereo, size_t frames) {
  if (file_.failed()) return;
  if (!stream_ && frames > MaxFrames - frames_) frames = static_cast<size_t>(MaxFrames - frames_);
  size_t samples = frames * Channels, done = 0;
  while (done < samples) {
    // Whole buffers' worth go straight from the caller's samples when nothing waits before them.
    if (std::endian::native == std::endian::little && used_ == 0 &&
        2 * (samples - done) >= buffer_.size()) {
      size_t direct = (samples - done) - (samples - done) % (buffer_.size() / 2);
      if (!file_.write(stereo + done, 2 * direct)) return;
      done += direct;
      continue;
    }
    if (used_ == buffer_.size() && !sendBuffer()) return;
    size_t n = std::min(samples - done, (buffer_.size() - used_) / 2);
    uint8_t* bytes = buffer_.data() + used_;
    // Little-endian on disk whatever the host.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes, stereo + done, 2 * n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint16_t>(stereo[done + i]);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    used_ += 2 * n;
    done += n;
  }
  frames_ += frames;
}

void WavWriter::reserve(uint64_t frames) {
  if (stream_) return;
  frames = std::min(frames, MaxFrames - frames_);
  file_.reserve(HeaderBytes + (frames_ + frames) * BytesPerFrame);
}

bool WavWriter::sendBuffer() {
  size_t bytes = used_;
  used_ = 0;
  return bytes == 0 || file_.write(buffer_.data(), bytes);
}

bool WavWriter::flush() {
  sendBuffer();
  return file_.flush();
}

std::string WavWriter::finish() {
  sendBuffer();
  // A stream that cannot seek (a pipe) keeps the header it started with.
  if (!stream_ && file_.seek(0)) writeHeader();
  return file_.finish();
}

}  // namespace kv
