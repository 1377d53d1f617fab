// Real-world modules fetched by scripts/fetch-test-modules (build/testdata, or the folder in
// KV_TESTDATA): each loads, and the pattern block and every sample's card image match the file.
// The file name's prefix gives the layout: 4ch, 6ch, 8ch (31 samples) or 15s (15 samples, also
// for files that are no module at all). What a short file does not hold stays zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "module/module_file.h"
#include "support/test_data.h"

namespace kv {
namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class LoadAndMatchTheirFiles : public test::ModuleCase {};

TEST_P(LoadAndMatchTheirFiles, PatternsAndSamples) {
  const std::filesystem::path& path = module();
  std::string name = path.filename().string();
  bool layout15 = name.starts_with("15s");
  // The name's first character is the channel digit, so "6ch…" gives 6; 15-sample files are always
  // read as 4 channels.
  uint16_t channels = layout15 ? 4 : uint16_t(name[0] - '0');
  uint32_t headerBytes = layout15 ? 600 : 1084;
  int sampleCount = layout15 ? 15 : 31;
  std::vector<uint8_t> file = readFile(path);
  ASSERT_GE(file.size(), headerBytes);

  test::TempFolder folder;
  folder.write("kelvado.mod", file);
  test::TestMachine machine(folder.path());
  Pc& pc = machine.pc;
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  auto player = std::make_unique<PlayerData>();
  test::CardRecorder card(pc, player->GusPort, false);
  ASSERT_TRUE(loadModule(*player, pc, "kelvado.mod"));

  const Module& m = player->module;
  EXPECT_EQ(player->loader.LoadStatus, LoadOk);
  EXPECT_EQ(m.Has31Samples, layout15 ? 0 : 1);
  EXPECT_EQ(m.ChannelCount, channels);
  // The 128-byte order table ends where the header does, or 4 bytes earlier before the signature:
  // offset 952 for 1084-byte headers, 472 for 600-byte ones.
  const uint8_t* orders = file.data() + headerBytes - 128 - (layout15 ? 0 : 4);
  uint32_t patterns = 1u + *std::max_element(orders, orders + 128);
  ASSERT_EQ(m.PatternBytes, patterns * 256 * channels);
  std::vector<uint8_t> expectedPatterns(m.PatternBytes);
  // A short file fills only the bytes it has; the rest of expectedPatterns stays zero.
  std::copy_n(file.begin() + headerBytes,
              std::min<size_t>(m.PatternBytes, file.size() - headerBytes),
              expectedPatterns.begin());
  EXPECT_EQ(0,
            std::memcmp(pc.dos.memory(m.PatternMemory), expectedPatterns.data(), m.PatternBytes));

  uint32_t offset = headerBytes + m.PatternBytes;
  uint32_t cardEnd = 0;
  for (int i = 0; i < sampleCount; ++i) {
    const uint8_t* header = file.data() + 20 + 30 * i;
    // The length field is big-endian words at header offset 22, so 0x1000 words gives 8192 bytes.
    uint32_t bytes = 2u * (header[22] << 8 | header[23]);
    uint16_t length = player->samples.Length[i];
    // Lengths of 4 bytes or less are expected to load as empty, and longer ones to be capped at
    // 65534 bytes.
    EXPECT_EQ(length, bytes > 4 ? std::min(bytes, 65534u) : 0) << "sample " << i + 1;
    EXPECT_LE(player->samples.LoopStart[i] + player->samples.LoopLength[i], length);
    // Bytes are compared only when the whole sample lies inside the file.
    if (length && offset + length <= file.size()) {
      std::vector<int> expected(file.begin() + offset, file.begin() + offset + length);
      // The card image carries one extra byte that repeats the sample's last byte.
      expected.push_back(expected.back());
      EXPECT_EQ(player->samples.CardAddress[i], cardEnd) << "sample " << i + 1;
      EXPECT_EQ(card.bytesAt(cardEnd, length + 1u), expected) << "sample " << i + 1;
    }
    // Samples sit back to back on the card, each taking its length plus that extra byte.
    if (length) cardEnd += length + 1u;
    // The file offset advances by the header length, not the capped one, because that is how the
    // data is laid out in the file.
    offset += bytes;
  }
  EXPECT_EQ(player->loader.CardWriteAddress, cardEnd);
  freeModuleMemory(*player, pc);
  // Freeing the module is expected to leave exactly one DOS block in use.
  EXPECT_EQ(pc.dos.blocksInUse(), 1u);
}

INSTANTIATE_TEST_SUITE_P(RealModules, LoadAndMatchTheirFiles,
                         testing::ValuesIn(test::moduleCases(false)), test::moduleCaseName);

}  // namespace
}  // namespace kv
