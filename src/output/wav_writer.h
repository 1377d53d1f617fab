// A 16-bit stereo PCM WAV file written as the sound plays; the header's sizes are fixed at the
// end. The file is written under a temporary name and renamed into place by finish() (see
// OutputFile), so a failed run never leaves a truncated recording or replaces an earlier one.
// The sound is sent to the file in blocks of at least BufferBytes, so a long render makes few
// system calls; a failed write may therefore show only at the next block, flush() or finish().
// Thread rules: write() runs on one thread at a time (the audio thread in a windowed run) and
// never throws: a failed write is recorded and later writes do nothing. failed() may be read
// from any thread; finish() and discard() run after the audio has stopped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/host_audio_rate.h"
#include "output/output_file.h"

namespace kv {

class WavWriter {
 public:
  // Creates the temporary file; throws std::runtime_error("path: reason") if it cannot.
  explicit WavWriter(const std::filesystem::path& path, uint32_t rateHz = HostAudioRateHz);
  // A stream on standard output (a pipe): its header is never fixed, so its sizes say "unknown"
  // as sox writes them for a stream (a data chunk of 0x7FFFF000 bytes), and readers read on to
  // the end. It has no length limit.
  WavWriter(OutputFile::StandardOutput, uint32_t rateHz = HostAudioRateHz);
  // Finishes the file unless finish() or discard() came first.
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const int16_t* stereo, size_t frames);
  // Sets aside room on disk for `frames` more frames (OutputFile::reserve); nothing for a stream.
  void reserve(uint64_t frames);
  // Sends the buffered sound to the file; false once any write has failed.
  bool flush();
  // Fixes the header, closes the file and renames it into place. Returns the first error
  // ("path: reason"), or an empty string when the recording is complete.
  std::string finish();
  // Drops the recording: the temporary file is removed, an earlier file keeps its place.
  void discard() {
    used_ = 0;
    file_.discard();
  }
  bool failed() const { return file_.failed(); }
  std::string error() const { return file_.error(); }

  // Older names: close() is finish() that reports success, ok() is !failed().
  bool close() { return finish().empty(); }
  bool ok() const { return !failed(); }
  uint64_t framesWritten() const { return frames_; }

  static constexpr size_t BufferBytes = 64 * 1024;
  // The most a WAV file holds (its sizes are 32-bit): a little over 6 hours at 48 kHz. A longer
  // recording stops growing here; a caller that knows its length refuses it before it begins.
  static constexpr uint64_t MaxFrames = (0xFFFFFFFFull - 44) / 4;

 private:
  void writeHeader();
  bool sendBuffer();
  OutputFile file_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(BufferBytes);
  size_t used_ = 0;
  uint32_t rateHz_;
  bool stream_ = false;
  uint64_t frames_ = 0;
};

}  // namespace kv
