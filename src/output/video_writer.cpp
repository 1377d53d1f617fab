#include "output/video_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "output/output_file.h"

extern char** environ;

namespace kv {

namespace {

// Runs a program with the given arguments (no shell) in a process group of its own, its standard
// input from `input` (or /dev/null when -1), its standard error appended to `log`. Returns its
// pid, or -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, int input, const std::filesystem::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: the terminal's Ctrl-C is for kelvado, which then ends the video.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Registered as a helper before a signal can come in between, so that a second Ctrl-C stops it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  if (rc == 0) registerHelper(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a helper to end. It stays registered until it has ended but not yet been reaped, so
// its process group cannot be another's when a signal handler stops the helpers.
bool succeeded(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  forgetHelper(pid);
  int status = 0;
  pid_t done;
  do done = waitpid(pid, &status, 0);
  while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeAll(int fd, const uint8_t* data, size_t bytes) {
  for (size_t done = 0; done < bytes;) {
    ssize_t n = ::write(fd, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside `output` with the same extension (ffmpeg picks the format from it):
// ".NAME.part-PID-XXXXXX.EXT", registered as a temporary file. Empty when none can be made.
std::filesystem::path reserveBeside(const std::filesystem::path& output) {
  removeLeftovers(output.parent_path());
  std::string lead = ".";
  lead += output.stem().string();
  int fd = -1;
  std::filesystem::path made =
      makeTemporary(output.parent_path(), lead, output.extension().string(), &fd);
  if (made.empty()) return {};
  close(fd);
  registerTemporary(made);
  return made;
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path folder = tmp && *tmp ? tmp : "/tmp";
  removeLeftovers(folder);
  path_ = makeTemporary(folder, prefix, "", nullptr);
  if (path_.empty())
    throw std::runtime_error("cannot make a temporary folder in " + folder.string() + ": " +
                             std::strerror(errno));
  registerTemporary(path_, true);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  for (const std::filesystem::path& file : files_) forgetTemporary(file);
  forgetTemporary(path_);
}

std::filesystem::path TemporaryFolder::file(const std::string& name) {
  std::filesystem::path path = path_ / name;
  registerTemporary(path);
  files_.push_back(path);
  return path;
}

VideoWriter::VideoWriter(std::filesystem::path output, VideoOptions options)
    : output_(std::move(output)),
      options_(std::move(options)),
      work_("kelvado-video"),
      rgb_(ScreenWidth * ScreenHeight * 3) {
  const std::filesystem::path frames = work_.file("frames.mkv"), sound = work_.file("sound.wav"),
                              log = work_.file("encoder.log");
  wav_ = std::make_unique<WavWriter>(sound);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("--video: cannot make a pipe: ") + std::strerror(errno));
  // The colours are converted at 320x200, then each pixel becomes a block of scale x scale: the
  // same picture as converting after the enlargement, for a fraction of the work.
  int scale = options_.scale;
  std::string size =
      std::to_string(ScreenWidth * scale) + ":" + std::to_string(ScreenHeight * scale);
  encoder_ = spawn({"ffmpeg",
                    "-nostdin",
                    "-loglevel",
                    "error",
                    "-y",
                    "-f",
                    "rawvideo",
                    "-pixel_format",
                    "rgb24",
                    "-video_size",
                    "320x200",
                    "-framerate",
                    "70",
                    "-i",
                    "-",
                    "-vf",
                    "format=yuv444p,scale=" + size + ":flags=neighbor,setsar=5/6",
                    "-c:v",
                    "libx264",
                    "-preset",
                    options_.preset,
                    "-crf",
                    std::to_string(options_.quality),
                    "-pix_fmt",
                    "yuv420p",
                    frames.string()},
                   fds[0], log);
  close(fds[0]);
  pipe_ = fds[1];
  if (encoder_ < 0) {
    close(pipe_);
    pipe_ = -1;
    throw std::runtime_error("--video needs ffmpeg, which was not found (Debian package ffmpeg)");
  }
}

VideoWriter::~VideoWriter() {
  if (!finished_) discard();
}

void VideoWriter::frame(const Vga& vga) {
  if (failed_ || finished_) return;
  started_ = true;
  uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) palette[i][c] = dacTo8Bit(vga.dac[i * 3 + c]);
  uint8_t* out = rgb_.data();
  for (uint8_t index : vga.frameBuffer) {
    out[0] = palette[index][0];
    out[1] = palette[index][1];
    out[2] = palette[index][2];
    out += 3;
  }
  if (!writeAll(pipe_, rgb_.data(), rgb_.size()))
    failed_ = true;
  else
    ++frames_;
}

// The sound starts with the first frame, so that time spent at the questions is left out.
void VideoWriter::sound(const int16_t* stereo, size_t frames) {
  if (started_ && !finished_) wav_->write(stereo, frames);
}

// The last line ffmpeg wrote on its standard error, if any.
std::string VideoWriter::encoderProblem() const {
  std::ifstream log(work_.path() / "encoder.log");
  std::string line, last;
  while (std::getline(log, line))
    if (!line.empty()) last = line;
  return last.empty() ? "" : " (ffmpeg: " + last + ")";
}

std::string VideoWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  close(pipe_);
  pipe_ = -1;
  bool encoded = succeeded(encoder_) && !failed_;
  encoder_ = -1;
  std::string wavError = wav_->finish();
  const std::string name = output_.string() + ": ";
  if (!started_) return name + "not written: the show drew no frames";
  if (!encoded) return name + "ffmpeg could not encode the frames" + encoderProblem();
  if (!wavError.empty()) return name + "the sound could not be written: " + wavError;

  // A device or pipe is written as it is; a file is made beside it and renamed into place.
  std::error_code ec;
  bool direct =
      std::filesystem::exists(output_, ec) && !std::filesystem::is_regular_file(output_, ec);
  std::filesystem::path target = direct ? output_ : reserveBeside(output_);
  if (target.empty()) return name + std::strerror(errno);
  pid_t mux =
      spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
             (work_.path() / "frames.mkv").string(), "-i", (work_.path() / "sound.wav").string(),
             "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", target.string()},
            -1, work_.path() / "encoder.log");
  std::string problem;
  if (!succeeded(mux))
    problem = name + "ffmpeg could not write the video" + encoderProblem();
  else if (!direct && std::rename(target.c_str(), output_.c_str()) != 0)
    problem = name + std::strerror(errno);
  if (!direct) {
    if (!problem.empty()) std::filesystem::remove(target, ec);
    forgetTemporary(target);
  }
  return problem;
}

void VideoWriter::discard() {
  if (finished_) return;
  finished_ = true;
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (encoder_ > 0) {
    kill(-encoder_, SIGKILL);
    succeeded(encoder_);
  }
  encoder_ = -1;
  if (wav_) wav_->discard();
}

}  // namespace kv
