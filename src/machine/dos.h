// The DOS services the program uses: '$'-terminated console output, a key without echo, read-only
// files in the current folder, memory in paragraphs from a 640 KB conventional-memory arena, and
// the end of the program, which unwinds to main as a ProgramExit carrying the exit code.
// Not emulated: the PSP, environment, write access, directories, devices, Ctrl-Break checks.
// Thread rules: foreground only. The arena's bytes may be read by the player in the timer
// interrupt once the module is loaded (the loader no longer writes them then).
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zeroed_bytes.h"

namespace kv {

// Where the console's text goes and its keys come from (the terminal, a pipe, or a test).
class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // The next key's code, or EndOfInput once no more keys can come.
  virtual int readKey() = 0;
  static constexpr int EndOfInput = -1;
};

// Thrown by Dos::exitProgram; caught by main (or a test), which holds the exit code.
struct ProgramExit {
  int code;
};

constexpr uint32_t ConventionalMemoryBytes = 640 * 1024;
constexpr uint32_t ParagraphBytes = 16;
// Paragraphs below the program that DOS, drivers and the environment occupy.
constexpr uint16_t DosLowMemoryParagraphs = 0x0900;
// What DOS 07h hands back when the input has ended: Ctrl-Z, DOS's end-of-file character.
constexpr uint8_t EndOfInputKey = 0x1A;

class Dos {
 public:
  explicit Dos(Console& console, std::filesystem::path folder = ".");
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // 09h: prints up to (not including) the first '$'.
  void print(const char* text);
  // 07h: one key, no echo.
  uint8_t readKeyNoEcho();

  // 3Dh (read-only), 3Fh, 42h (from the start), 3Eh. Names are plain file names in the folder.
  std::optional<uint16_t> open(const char* name);
  uint16_t read(uint16_t handle, uint8_t* destination, uint16_t count);
  bool seekStart(uint16_t handle, uint32_t offset = 0);
  bool close(uint16_t handle);

  // 48h, 49h, 4Ah. Segments are paragraph numbers in the arena.
  std::optional<uint16_t> allocate(uint16_t paragraphs);
  bool free(uint16_t segment);
  bool resize(uint16_t segment, uint16_t paragraphs);
  // The program's own block (its PSP segment), as DOS gave it at load: all free memory.
  uint16_t programSegment() const { return DosLowMemoryParagraphs; }
  uint8_t* memory(uint16_t segment) { return arena_.data() + uint32_t(segment) * ParagraphBytes; }
  // Bytes from segment:0 to the end of the arena (what a pointer into it may reach).
  uint32_t bytesFrom(uint16_t segment) const {
    uint32_t start = uint32_t(segment) * ParagraphBytes;
    return start < arena_.size() ? uint32_t(arena_.size()) - start : 0;
  }
  size_t blocksInUse() const { return blocks_.size(); }

  // 4Ch.
  [[noreturn]] void exitProgram(int code);

  Console& console() { return console_; }

 private:
  struct Block {
    uint16_t segment, paragraphs;
  };
  Console& console_;
  std::filesystem::path folder_;
  ZeroedBytes arena_;
  std::vector<Block> blocks_;  // kept sorted by segment
  std::array<std::FILE*, 20> files_{};
};

}  // namespace kv
