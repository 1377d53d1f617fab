// A file the program writes as a whole: a recording, a trace, a picture. It is written under a
// temporary name in the same folder and renamed into place by finish() once every byte is out,
// so a failed or interrupted run never leaves a truncated file under the final name and never
// replaces an earlier one. A path that already names something other than a regular file (a
// device such as /dev/null or /dev/full, a pipe) is written directly.
// Errors are recorded, never thrown after the file is open: the first one ("path: reason") is
// kept, and later writes do nothing.
// Thread rules: one writer thread at a time; failed() may be read from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

class OutputFile {
 public:
  // Creates the temporary file; throws std::runtime_error("path: reason") when it cannot.
  explicit OutputFile(std::filesystem::path path);
  // Standard output, written as it is (a pipe, or whatever the shell opened); named "standard
  // output" in errors. Throws as above when it cannot be used.
  struct StandardOutput {};
  explicit OutputFile(StandardOutput);
  // Discards the temporary file unless finish() has put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once any write has failed (this one or an earlier one).
  bool write(const void* data, size_t bytes);
  // For a writer that sends blocks of its own: each write goes to the file as it is, not split
  // by stdio's small buffer. Before the first write.
  void unbuffered();
  // Sets aside room on disk for a file expected to reach `bytes` (a recording of known length),
  // so that the writes need not find it block by block; its size stays what is written, and
  // finish() gives back what was not used. Only for a file written under a temporary name;
  // where the file system cannot, the writes find room as usual.
  void reserve(uint64_t bytes);
  // Moves the write position (for headers fixed at the end). False, with nothing recorded, when
  // the output cannot seek (a pipe): the caller's stream then keeps its first header.
  bool seek(uint64_t offset);

  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The first error, "path: reason"; empty while none happened.
  std::string error() const { return failed() ? error_ : std::string(); }

  // Sends what is buffered to the file, so that an error the disk holds back shows now.
  // False once any write has failed.
  bool flush();
  // Flushes and closes, then renames the temporary file to the final name. Returns the first
  // error (the temporary file is then removed and an earlier file keeps its place), or an empty
  // string. Later calls return the same result.
  std::string finish();
  // Closes and removes the temporary file; the final name is left as it was.
  void discard();

  const std::filesystem::path& path() const { return path_; }

 private:
  void fail(int error);
  void closeFile();

  std::filesystem::path path_;       // the final name, as given
  std::filesystem::path finalName_;  // where the temporary file goes (a link's target)
  std::filesystem::path temporary_;  // empty when the path is written directly
  std::FILE* file_ = nullptr;
  std::atomic<bool> failed_{false};
  std::string error_;
  bool done_ = false;
  bool reserved_ = false;
  std::string result_;
};

// ---- Temporary names, and what a killed run leaves ----
// Every temporary file or folder a run makes is named LEAD.part-PID-XXXXXX, then an extension
// where a tool needs one: LEAD is "." and the final name beside an output (".out.wav"), or the
// purpose in the temporary folder ("kelvado-video"); PID is the run's process; XXXXXX six
// letters or digits. A run that is killed outright (SIGKILL, a power cut) cannot remove them;
// the next run that writes in the same folder finds them by that pattern and removes those
// whose process is gone. (A pid taken again by another process keeps its leftovers until later.)

// Makes a new, empty file in `folder` named as above, opened for writing (the descriptor in *fd),
// or a new folder when fd is null. Empty, with errno set, when it cannot.
std::filesystem::path makeTemporary(const std::filesystem::path& folder, const std::string& lead,
                                    const std::string& extension, int* fd);
// The pid in a temporary name (LEAD beginning with "." or "kelvado-"), 0 for any other name.
int temporaryOwner(std::string_view name);
// Removes the temporary files and folders in `folder` whose process is gone (looked at once a
// run for each folder). Never throws; what cannot be removed stays.
void removeLeftovers(const std::filesystem::path& folder);

// ---- On the way out from a signal ----
// Files and folders that removeTemporaryOutputs() removes, and helper programs (ffmpeg, each in
// a process group of its own) that it stops. An OutputFile registers its temporary file itself.
// A folder is removed once its registered files are gone; what else it holds keeps it.
void registerTemporary(const std::filesystem::path& path, bool folder = false);
void forgetTemporary(const std::filesystem::path& path);
void registerHelper(int processGroup);
void forgetHelper(int processGroup);

// Stops the registered helpers (SIGKILL to their process groups) and removes every registered
// temporary file and folder. Async-signal-safe: for the handlers of fatal signals and of a
// second interrupt, so that the run ends leaving nothing behind.
void removeTemporaryOutputs();

}  // namespace kv
