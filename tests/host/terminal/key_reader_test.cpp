// The key reader: the bytes of one key press come back as one key, whatever arrives after it.
#include "host/terminal/key_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

// A pipe whose read end `in` feeds the reader; end() closes the write end so the reader meets end
// of input, and sets `out` to -1 so the destructor does not close it twice.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    in = fds[0];
    out = fds[1];
  }
  ~Pipe() {
    close(in);
    if (out >= 0) close(out);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(out, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void end() {
    close(out);
    out = -1;
  }
  int in, out;
};

// Waits up to 200 ms per key and stops at EndOfInput or None (nothing arrived in time); neither of
// those is kept, so expected lists hold only real keys.
std::vector<Key> readAll(KeyReader& reader) {
  std::vector<Key> keys;
  for (Key k; (k = reader.read(200)).kind != KeyKind::EndOfInput && k.kind != KeyKind::None;)
    keys.push_back(k);
  return keys;
}

Key ch(char c) {
  return {KeyKind::Char, static_cast<uint8_t>(c)};
}
// A function key carries its number in the third field and 0 as its character.
Key fn(int n) {
  return {KeyKind::Function, 0, static_cast<uint8_t>(n)};
}

TEST(KeyReader, EachSequenceIsOneKeyAndTheNextByteStaysForTheNextKey) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"characters", "y2", {ch('y'), ch('2')}},
      {"CSI arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[Dy",
       {{KeyKind::Up}, {KeyKind::Down}, {KeyKind::Right}, {KeyKind::Left}, ch('y')}},
      {"SS3 arrows (application mode)", "\x1bOA\x1bOD2", {{KeyKind::Up}, {KeyKind::Left}, ch('2')}},
      {"Home and End, three spellings",
       "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~",
       {{KeyKind::Home}, {KeyKind::End}, {KeyKind::Home}, {KeyKind::Home}, {KeyKind::End}}},
      {"editing keys",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {{KeyKind::Insert}, {KeyKind::Delete}, {KeyKind::PageUp}, {KeyKind::PageDown}}},
      {"function keys",
       "\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~\x1b[[A",
       {fn(1), fn(4), fn(5), fn(10), fn(12), fn(1)}},
      {"modified keys keep their name",
       "\x1b[1;5A\x1b[1;2P\x1b[15;3~n",
       {{KeyKind::Up}, fn(1), fn(5), ch('n')}},
      {"unnamed sequences are one key",
       "\x1b[200~\x1b[Zx",
       {{KeyKind::Other}, {KeyKind::Other}, ch('x')}},
      {"Alt with a key", "\x1bxy", {{KeyKind::Other}, ch('y')}},
      {"Esc Esc is two presses", "\x1b\x1b[A", {{KeyKind::Escape}, {KeyKind::Up}}},
      {"Esc at the end of input", "y\x1b", {ch('y'), {KeyKind::Escape}}},
      {"a cut-off sequence at the end of input", "\x1b[1;", {{KeyKind::Other}}},
  };
  // Each case gets a fresh pipe that is closed before reading, so a trailing Esc or cut-off
  // sequence meets end of input rather than a timeout.
  for (const Case& c : cases) {
    Pipe pipe;
    pipe.send(c.bytes);
    pipe.end();
    KeyReader reader(pipe.in);
    EXPECT_EQ(readAll(reader), c.keys) << c.name;
  }
}

TEST(KeyReader, ALoneEscIsEscOnceNothingFollowsInTime) {
  Pipe pipe;
  KeyReader reader(pipe.in);
  pipe.send("\x1b");
  // The rest of the sequence arrives four escape timeouts later, so read(-1), which waits without
  // limit for a first byte, must give a lone Escape once the timeout passes.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(EscapeSequenceTimeoutMs * 4));
    pipe.send("[A");
  });
  EXPECT_EQ(reader.read(-1), Key{KeyKind::Escape});
  later.join();
  // What came late is read as typed.
  EXPECT_EQ(reader.read(100), ch('['));
  EXPECT_EQ(reader.read(100), ch('A'));
  // While the pipe is open, a timed read with nothing to read returns None; only after end() does
  // it return EndOfInput.
  EXPECT_EQ(reader.read(50).kind, KeyKind::None);
  pipe.end();
  EXPECT_EQ(reader.read(50).kind, KeyKind::EndOfInput);
}

// No byte past the key is taken from the input: whoever reads next gets it.
TEST(KeyReader, LeavesTheRestOfTheInputUnread) {
  Pipe pipe;
  pipe.send("\x1b[Ayes");
  KeyReader reader(pipe.in);
  EXPECT_EQ(reader.read(100), Key{KeyKind::Up});
  char rest[8] = {};
  // The reader buffers nothing past the Up key, so a direct read of the pipe still gets the 3
  // bytes "yes".
  EXPECT_EQ(read(pipe.in, rest, sizeof rest), 3);
  EXPECT_STREQ(rest, "yes");
}

}  // namespace
}  // namespace kv
