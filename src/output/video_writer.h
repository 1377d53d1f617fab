// The --video output: the show's frames and the card's sound in one video file, made with
// ffmpeg. Frames go through a pipe to an ffmpeg that encodes them as they come; the sound goes to
// a WAV file in a temporary folder; finish() has a second ffmpeg put the two together under a
// temporary name beside the output, then renames it into place.
// The frames are stored as whole multiples of 320x200 (crisp pixels) and marked with the pixel
// shape 5:6, so players show them at 4:3.
// ffmpeg runs in its own process group: Ctrl-C in the terminal reaches kelvado only, which then
// ends the show and finishes a playable file up to that moment.
// The temporary folder is removed on every way out, the output is never left half written: a
// second Ctrl-C (or a fatal signal) stops ffmpeg and removes the temporary files at once, and
// what a killed run left is removed by the next (see makeTemporary).
// Thread rules: frames come from the foreground, sound from the audio thread (windowed) or the
// foreground (headless); the two go to separate files, so they need no lock between them.
// finish() and discard() run after the audio has stopped.
#pragma once
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/vga.h"
#include "output/wav_writer.h"

namespace kv {

struct VideoOptions {
  int scale = 4;                     // frames stored at scale x (320x200)
  std::string preset = "ultrafast";  // libx264's speed/size trade-off
  int quality = 16;                  // libx264's constant rate factor: lower is better
};

// libx264's presets, fastest first.
constexpr std::array<const char*, 9> VideoPresets = {
    "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"};
constexpr int MaxVideoScale = 8;

// A folder under $TMPDIR (or /tmp), PREFIX.part-PID-XXXXXX, removed with everything in it when
// this object goes. Leftovers of killed runs there are removed first.
class TemporaryFolder {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A file in the folder, registered so that removeTemporaryOutputs() removes it (and then the
  // folder) too.
  std::filesystem::path file(const std::string& name);

 private:
  std::filesystem::path path_;
  std::vector<std::filesystem::path> files_;
};

class VideoWriter {
 public:
  // Starts ffmpeg; throws std::runtime_error with a clear message when it is not installed or
  // the files cannot be made (nothing is left behind then).
  explicit VideoWriter(std::filesystem::path output, VideoOptions options = {});
  // Drops the video unless finish() came first.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  void frame(const Vga& vga);
  void sound(const int16_t* stereo, size_t frames);
  // True once the encoder or the sound file failed; the rest of the run adds nothing.
  bool failed() const { return failed_.load() || (wav_ && wav_->failed()); }
  uint64_t framesWritten() const { return frames_; }

  // Ends encoding and writes the output file; returns an error message, empty on success.
  std::string finish();
  // Stops ffmpeg and removes what was made; the output's name is left as it was.
  void discard();

 private:
  std::string encoderProblem() const;
  std::filesystem::path output_;
  VideoOptions options_;
  TemporaryFolder work_;
  std::unique_ptr<WavWriter> wav_;
  pid_t encoder_ = -1;
  int pipe_ = -1;
  std::atomic<bool> failed_{false};
  std::atomic<bool> started_{false};
  bool finished_ = false;
  uint64_t frames_ = 0;
  std::vector<uint8_t> rgb_;
};

}  // namespace kv
