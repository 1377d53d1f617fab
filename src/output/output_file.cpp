#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// The temporary files still open, kept where a fatal signal's handler can remove them: fixed
// slots, each free, being filled, or ready.
constexpr size_t TemporarySlots = 16;
enum SlotState : int { SlotFree, SlotBusy, SlotReady };
struct TemporaryRegistry {
  std::array<std::atomic<int>, TemporarySlots> state{};
  char paths[TemporarySlots][PATH_MAX]{};
};
TemporaryRegistry& temporaries() {
  static TemporaryRegistry registry;
  return registry;
}

void registerTemporary(const std::string& path) {
  TemporaryRegistry& r = temporaries();
  if (path.size() >= PATH_MAX) return;
  for (size_t i = 0; i < TemporarySlots; ++i) {
    int expected = SlotFree;
    if (!r.state[i].compare_exchange_strong(expected, SlotBusy)) continue;
    std::memcpy(r.paths[i], path.c_str(), path.size() + 1);
    r.state[i].store(SlotReady);
    return;
  }
}

void forgetTemporary(const std::string& path) {
  TemporaryRegistry& r = temporaries();
  for (size_t i = 0; i < TemporarySlots; ++i) {
    int expected = SlotReady;
    if (!r.state[i].compare_exchange_strong(expected, SlotBusy)) continue;
    if (path == r.paths[i]) {
      r.state[i].store(SlotFree);
      return;
    }
    r.state[i].store(SlotReady);
  }
}

// A name beside the final one that no other file has: ".NAME.XXXXXX".
std::filesystem::path temporaryName(const std::filesystem::path& final, unsigned attempt) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t seed = static_cast<uint64_t>(
                      std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (static_cast<uint64_t>(getpid()) << 32) ^ (uint64_t{attempt} * 0x9E3779B97F4A7C15);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += Letters[seed % 36];
    seed = seed / 36 * 6364136223846793005ull + 1442695040888963407ull;
  }
  std::filesystem::path folder = final.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = ".";
  name += final.filename().string();
  name += '.';
  name += suffix;
  return folder / name;
}

}  // namespace

void removeTemporaryOutputs() {
  TemporaryRegistry& r = temporaries();
  for (size_t i = 0; i < TemporarySlots; ++i)
    if (r.state[i].load() == SlotReady) unlink(r.paths[i]);
}

OutputFile::OutputFile(std::filesystem::path path) : path_(std::move(path)) {
  auto refuse = [this](int error) {
    throw std::runtime_error(path_.string() + ": " + std::strerror(error));
  };
  if (path_.empty()) refuse(ENOENT);
  struct stat found {};
  if (stat(path_.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
    // A device or a pipe: there is nothing to replace, so it is written as it is.
    if (S_ISDIR(found.st_mode)) refuse(EISDIR);
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) refuse(errno);
    return;
  }
  // A link to a file: the file it names is the one replaced.
  std::error_code ec;
  std::filesystem::path final = path_;
  if (std::filesystem::is_symlink(path_, ec)) {
    std::filesystem::path target = std::filesystem::weakly_canonical(path_, ec);
    if (!ec) final = target;
  }
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary_ = temporaryName(final, attempt);
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int error = errno;
    temporary_.clear();
    refuse(error);
  }
  registerTemporary(temporary_.string());
  file_ = fdopen(fd, "wb");
  if (!file_) {
    int error = errno;
    close(fd);
    discard();
    refuse(error);
  }
  finalName_ = final;
}

OutputFile::~OutputFile() {
  if (!done_) discard();
}

void OutputFile::fail(int error) {
  if (failed()) return;
  error_ = path_.string() + ": " + std::strerror(error ? error : EIO);
  failed_.store(true, std::memory_order_release);
}

bool OutputFile::write(const void* data, size_t bytes) {
  if (failed() || !file_) return false;
  errno = 0;
  if (std::fwrite(data, 1, bytes, file_) != bytes) fail(errno);
  return !failed();
}

bool OutputFile::seek(uint64_t offset) {
  if (failed() || !file_) return false;
  if (std::fflush(file_) != 0) {
    fail(errno);
    return false;
  }
  if (lseek(fileno(file_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    if (errno != ESPIPE) fail(errno);
    return false;
  }
  return true;
}

bool OutputFile::flush() {
  if (failed() || !file_) return !failed();
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno);
  return !failed();
}

void OutputFile::closeFile() {
  if (!file_) return;
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno);
  if (std::fclose(file_) != 0) fail(errno);
  file_ = nullptr;
}

std::string OutputFile::finish() {
  if (done_) return result_;
  closeFile();
  if (!failed() && !temporary_.empty() &&
      std::rename(temporary_.c_str(), finalName_.c_str()) != 0)
    fail(errno);
  if (failed() || temporary_.empty()) {
    done_ = true;
    result_ = error();
    if (!temporary_.empty()) {
      unlink(temporary_.c_str());
      forgetTemporary(temporary_.string());
    }
    return result_;
  }
  forgetTemporary(temporary_.string());
  done_ = true;
  result_.clear();
  return result_;
}

void OutputFile::discard() {
  if (done_) return;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    forgetTemporary(temporary_.string());
  }
  done_ = true;
  result_ = failed() ? error_ : path_.string() + ": not written";
}

}  // namespace kv
