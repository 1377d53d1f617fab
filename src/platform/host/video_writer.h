// The --video output: the show's frames and the card's sound in one video file, made with
// ffmpeg. Frames go through a pipe to an ffmpeg that encodes them as they come; the sound goes to
// a temporary WAV file; when the run ends a second ffmpeg puts the two together.
// Thread rules: frames come from the foreground, sound from the audio thread (windowed) or the
// foreground (headless); the two go to separate files, so they need no lock between them.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/vga.h"
#include "platform/wav_writer.h"

namespace kv {

class VideoWriter {
 public:
  // Starts ffmpeg; throws std::runtime_error with a clear message when it is not installed or
  // the files cannot be made.
  explicit VideoWriter(std::filesystem::path output);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  void frame(const Vga& vga);
  void sound(const int16_t* stereo, size_t frames);
  // Ends encoding and writes the output file; returns an error message, empty on success.
  std::string finish();

 private:
  std::filesystem::path output_, work_;
  std::unique_ptr<WavWriter> wav_;
  pid_t encoder_ = -1;
  int pipe_ = -1;
  bool failed_ = false;
  std::atomic<bool> started_{false};
  bool finished_ = false;
  std::vector<uint8_t> rgb_;
};

}  // namespace kv
