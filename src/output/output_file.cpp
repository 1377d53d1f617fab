#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {

// What the signal handlers remove and stop, kept where they can reach it: fixed slots, each
// free, being filled, or holding a file's or a folder's path; and the helpers' process groups.
constexpr size_t TemporarySlots = 32;
constexpr size_t HelperSlots = 8;
enum SlotState : int { SlotFree, SlotBusy, SlotFile, SlotFolder };
struct TemporaryRegistry {
  std::array<std::atomic<int>, TemporarySlots> state{};
  char paths[TemporarySlots][PATH_MAX]{};
  std::array<std::atomic<int>, HelperSlots> helpers{};
};
TemporaryRegistry& temporaries() {
  static TemporaryRegistry registry;
  return registry;
}

constexpr std::string_view PartMark = ".part-";
constexpr size_t RandomLetters = 6;

bool isRandomLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

void registerTemporary(const std::filesystem::path& path, bool folder) {
  TemporaryRegistry& r = temporaries();
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return;
  for (size_t i = 0; i < TemporarySlots; ++i) {
    int expected = SlotFree;
    if (!r.state[i].compare_exchange_strong(expected, SlotBusy)) continue;
    std::memcpy(r.paths[i], text.c_str(), text.size() + 1);
    r.state[i].store(folder ? SlotFolder : SlotFile);
    return;
  }
}

// Only the path's owner forgets it, and a filled slot's path does not change: it is compared
// while the slot stays filled, so the handlers never miss another slot meanwhile.
void forgetTemporary(const std::filesystem::path& path) {
  TemporaryRegistry& r = temporaries();
  for (size_t i = 0; i < TemporarySlots; ++i) {
    int state = r.state[i].load();
    if ((state == SlotFile || state == SlotFolder) && path.native() == r.paths[i] &&
        r.state[i].compare_exchange_strong(state, SlotFree))
      return;
  }
}

void registerHelper(int processGroup) {
  for (std::atomic<int>& slot : temporaries().helpers) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, processGroup)) return;
  }
}

void forgetHelper(int processGroup) {
  for (std::atomic<int>& slot : temporaries().helpers) {
    int expected = processGroup;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void removeTemporaryOutputs() {
  TemporaryRegistry& r = temporaries();
  for (std::atomic<int>& slot : r.helpers)
    if (int group = slot.load(); group > 0) kill(-group, SIGKILL);
  for (size_t i = 0; i < TemporarySlots; ++i)
    if (r.state[i].load() == SlotFile) unlink(r.paths[i]);
  for (size_t i = 0; i < TemporarySlots; ++i)
    if (r.state[i].load() == SlotFolder) rmdir(r.paths[i]);
}

std::filesystem::path makeTemporary(const std::filesystem::path& folder, const std::string& lead,
                                    const std::string& extension, int* fd) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::filesystem::path where = folder.empty() ? "." : folder;
  const std::string owner = std::string(PartMark) + std::to_string(getpid()) + "-";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    uint64_t seed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32) ^ (uint64_t{attempt} * 0x9E3779B97F4A7C15);
    std::string name = lead + owner;
    for (size_t i = 0; i < RandomLetters; ++i) {
      name += Letters[seed % 36];
      seed = seed / 36 * 6364136223846793005ull + 1442695040888963407ull;
    }
    name += extension;
    std::filesystem::path path = where / name;
    if (fd) {
      *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (*fd >= 0) return path;
    } else if (mkdir(path.c_str(), 0700) == 0) {
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

int temporaryOwner(std::string_view name) {
  if (!name.starts_with('.') && !name.starts_with("kelvado-")) return 0;
  size_t at = name.rfind(PartMark);
  if (at == std::string_view::npos || at == 0) return 0;
  size_t pos = at + PartMark.size();
  int64_t pid = 0;
  size_t digits = 0;
  for (; pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && digits < 10; ++pos, ++digits)
    pid = pid * 10 + (name[pos] - '0');
  if (digits == 0 || pid <= 0 || pid > INT32_MAX || pos >= name.size() || name[pos] != '-')
    return 0;
  ++pos;
  for (size_t i = 0; i < RandomLetters; ++i, ++pos)
    if (pos >= name.size() || !isRandomLetter(name[pos])) return 0;
  if (pos < name.size() && (name[pos] != '.' || pos + 1 == name.size())) return 0;
  return static_cast<int>(pid);
}

void removeLeftovers(const std::filesystem::path& folder) {
  const std::filesystem::path where = folder.empty() ? "." : folder;
  {
    static std::mutex lock;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> hold(lock);
    if (!seen.insert(where.lexically_normal().string()).second) return;
  }
  std::error_code ec;
  std::vector<std::filesystem::path> gone;
  for (std::filesystem::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
    int owner = temporaryOwner(it->path().filename().native());
    if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
      gone.push_back(it->path());
  }
  for (const std::filesystem::path& path : gone) std::filesystem::remove_all(path, ec);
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
  removeLeftovers(final.parent_path());
  int fd = -1;
  std::string lead = ".";
  lead += final.filename().string();
  temporary_ = makeTemporary(final.parent_path(), lead, "", &fd);
  if (temporary_.empty()) refuse(errno);
  registerTemporary(temporary_);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    int error = errno;
    close(fd);
    discard();
    refuse(error);
  }
  finalName_ = final;
}

OutputFile::OutputFile(StandardOutput) : path_("standard output") {
  std::fflush(stdout);  // anything printed before goes first
  int fd = dup(STDOUT_FILENO);
  if (fd >= 0) file_ = fdopen(fd, "wb");
  if (!file_) {
    int error = errno;
    if (fd >= 0) close(fd);
    throw std::runtime_error(path_.string() + ": " + std::strerror(error));
  }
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

void OutputFile::unbuffered() {
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
}

void OutputFile::reserve(uint64_t bytes) {
  if (failed() || !file_ || temporary_.empty()) return;
  reserved_ = fallocate(fileno(file_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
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
  // Room set aside past the end is given back (truncating to the size it has frees it).
  struct stat written {};
  if (reserved_ && !failed() && fstat(fileno(file_), &written) == 0 &&
      ftruncate(fileno(file_), written.st_size) != 0)
    fail(errno);
  if (std::fclose(file_) != 0) fail(errno);
  file_ = nullptr;
}

std::string OutputFile::finish() {
  if (done_) return result_;
  closeFile();
  if (!failed() && !temporary_.empty() && std::rename(temporary_.c_str(), finalName_.c_str()) != 0)
    fail(errno);
  if (failed() || temporary_.empty()) {
    done_ = true;
    result_ = error();
    if (!temporary_.empty()) {
      unlink(temporary_.c_str());
      forgetTemporary(temporary_);
    }
    return result_;
  }
  forgetTemporary(temporary_);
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
    forgetTemporary(temporary_);
  }
  done_ = true;
  result_ = failed() ? error_ : path_.string() + ": not written";
}

}  // namespace kv
