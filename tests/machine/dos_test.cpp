/*
 * Checks the Dos layer a program sees: printing up to a dollar sign and reading keys from the
 * console, memory handed out in paragraphs first fit above the program once it has been resized,
 * read-only files limited to plain names in one folder, and ending the program by throwing
 * ProgramExit with its code.
 */
#include "machine/dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_machine.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

TEST(Dos, PrintStopsAtDollarAndKeysEndAsCtrlZ) {
  test::ScriptConsole console("y");
  Dos dos(console);
  dos.print("Do you?\r\n$ignored");
  EXPECT_EQ(console.output, "Do you?\r\n");
  EXPECT_EQ(dos.readKeyNoEcho(), 'y');
  // Once the console's script is used up, every further read gives EndOfInputKey, not just the
  // first.
  EXPECT_EQ(dos.readKeyNoEcho(), EndOfInputKey);
  EXPECT_EQ(dos.readKeyNoEcho(), EndOfInputKey);
}

TEST(Dos, MemoryComesFromTheArenaAboveTheResizedProgram) {
  test::ScriptConsole console;
  Dos dos(console);
  // Before the resize the program holds all free memory.
  EXPECT_FALSE(dos.allocate(1));
  ASSERT_TRUE(dos.resize(dos.programSegment(), 0x46CD));
  // The arena ends at paragraph 40960; what is free is that less the low area and the program's
  // 0x46CD paragraphs.
  const uint32_t free = 40960 - DosLowMemoryParagraphs - 0x46CD;
  EXPECT_FALSE(dos.allocate(free + 1));
  auto a = dos.allocate(0x1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, dos.programSegment() + 0x46CD);
  auto b = dos.allocate(free - 0x1000);
  ASSERT_TRUE(b);
  EXPECT_FALSE(dos.allocate(1));
  EXPECT_TRUE(dos.free(*a));
  EXPECT_FALSE(dos.free(*a));
  auto c = dos.allocate(0x0800);  // first fit reuses the hole
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, *a);
  // A resize grows a block only in place: b begins 0x1000 paragraphs after c, so 0x1001 would
  // overlap it.
  EXPECT_FALSE(dos.resize(*c, 0x1001));  // would run into b
  EXPECT_TRUE(dos.resize(*c, 0x1000));
  // bytesFrom counts from the segment to the arena's end, 16 bytes a paragraph.
  EXPECT_EQ(dos.bytesFrom(*b), (40960u - *b) * 16);
}

TEST(Dos, FilesAreReadOnlyPlainNamesInTheFolder) {
  const test::TempFolder folder;
  const auto& dir = folder.path();
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "data.bin") << "abcdef";
  std::ofstream(dir / "sub" / "x") << "x";
  test::ScriptConsole console;
  Dos dos(console, dir);
  const std::string outside = "../" + dir.filename().string() + "/data.bin";
  // Rejected: an empty name, a missing file, a folder, a name with a folder in it, and any path
  // leaving the folder, even one that leads back in.
  for (const char* bad : {"", "missing", "sub", "sub/x", outside.c_str(), ".."})
    EXPECT_FALSE(dos.open(bad)) << bad;
  auto h = dos.open("data.bin");
  ASSERT_TRUE(h);
  uint8_t buffer[8] = {};
  EXPECT_EQ(dos.read(*h, buffer, 4), 4);
  EXPECT_EQ(dos.read(*h, buffer + 4, 4), 2);  // short read at the end
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "abcdef");
  EXPECT_TRUE(dos.seekStart(*h));
  EXPECT_EQ(dos.read(*h, buffer, 1), 1);
  EXPECT_TRUE(dos.close(*h));
  EXPECT_FALSE(dos.close(*h));
  // A closed handle and one never opened both read 0 bytes.
  EXPECT_EQ(dos.read(*h, buffer, 1), 0);
  EXPECT_EQ(dos.read(999, buffer, 1), 0);
}

TEST(Dos, EndingTheProgramUnwindsWithTheCode) {
  test::ScriptConsole console;
  Dos dos(console);
  try {
    dos.exitProgram(3);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
}

}  // namespace
}  // namespace kv
