// A 16-bit stereo PCM WAV file written as the sound plays; the header's sizes are fixed on close.
// Thread rules: one thread at a time (the audio clock's thread writes; whoever owns it closes it
// after the audio has stopped).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace kv {

class WavWriter {
 public:
  // Creates or truncates the file; throws std::runtime_error naming the path if it cannot.
  explicit WavWriter(const std::filesystem::path& path, uint32_t rateHz = 48000);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const int16_t* stereo, size_t frames);
  // Fixes the header and closes the file; false when any write failed. Called by the destructor.
  bool close();
  uint64_t framesWritten() const { return frames_; }
  bool ok() const { return ok_; }

 private:
  void writeHeader();
  std::FILE* file_ = nullptr;
  uint32_t rateHz_;
  uint64_t frames_ = 0;
  bool ok_ = true;
};

}  // namespace kv
