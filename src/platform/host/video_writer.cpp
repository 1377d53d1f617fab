#include "platform/host/video_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace kv {

namespace {

// Runs a program with the given arguments (no shell), its standard input from `input` (or
// /dev/null when -1). Returns its pid, or -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, int input) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

VideoWriter::VideoWriter(std::filesystem::path output)
    : output_(std::filesystem::absolute(output)), rgb_(ScreenWidth * ScreenHeight * 3) {
  char pattern[] = "/tmp/kelvado-video-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("--video: cannot make a temporary folder");
  work_ = pattern;
  wav_ = std::make_unique<WavWriter>(work_ / "sound.wav");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("--video: cannot make a pipe");
  std::signal(SIGPIPE, SIG_IGN);  // a failed encoder shows as a write error, not a signal
  encoder_ = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo",
                    "-pixel_format", "rgb24", "-video_size", "320x200", "-framerate", "70", "-i",
                    "-", "-vf", "scale=1280:960:flags=neighbor", "-c:v", "libx264", "-preset",
                    "veryfast", "-crf", "16", "-pix_fmt", "yuv420p",
                    (work_ / "frames.mkv").string()},
                   fds[0]);
  close(fds[0]);
  pipe_ = fds[1];
  if (encoder_ < 0) {
    close(pipe_);
    std::filesystem::remove_all(work_);
    throw std::runtime_error("--video needs ffmpeg, which was not found (Debian package ffmpeg)");
  }
}

VideoWriter::~VideoWriter() {
  finish();
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
}

void VideoWriter::frame(const Vga& vga) {
  if (failed_ || finished_) return;
  started_ = true;
  for (size_t i = 0; i < vga.frameBuffer.size(); ++i)
    for (int c = 0; c < 3; ++c)
      rgb_[i * 3 + c] = static_cast<uint8_t>((vga.dac[vga.frameBuffer[i] * 3 + c] & 63) * 255 / 63);
  for (size_t done = 0; done < rgb_.size();) {
    ssize_t n = write(pipe_, rgb_.data() + done, rgb_.size() - done);
    if (n <= 0) {
      failed_ = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// The sound starts with the first frame, so that time spent at the questions is left out.
void VideoWriter::sound(const int16_t* stereo, size_t frames) {
  if (started_ && !finished_) wav_->write(stereo, frames);
}

std::string VideoWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  close(pipe_);
  bool encoded = succeeded(encoder_) && !failed_;
  bool wavOk = wav_->close();
  if (!started_) return "--video: the show drew no frames, so " + output_.string() + " was not written";
  if (!encoded) return "--video: ffmpeg could not encode the frames";
  if (!wavOk) return "--video: the sound could not be written";
  pid_t mux = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                     (work_ / "frames.mkv").string(), "-i", (work_ / "sound.wav").string(),
                     "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest",
                     output_.string()},
                    -1);
  if (!succeeded(mux)) return "--video: ffmpeg could not write " + output_.string();
  return {};
}

}  // namespace kv
