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

namespace kv {

class OutputFile {
 public:
  // Creates the temporary file; throws std::runtime_error("path: reason") when it cannot.
  explicit OutputFile(std::filesystem::path path);
  // Discards the temporary file unless finish() has put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once any write has failed (this one or an earlier one).
  bool write(const void* data, size_t bytes);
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
  std::string result_;
};

// Removes every temporary output file that is still open. Async-signal-safe: for the handlers of
// fatal signals, so that a crash leaves no stray temporary files behind.
void removeTemporaryOutputs();

}  // namespace kv
