// The module load from generated files: layouts and signatures, the pattern block, the sample
// tables and their upload, memory failures, and files that are short or out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "module/module_file.h"
#include "support/module_run.h"

namespace kv {
namespace {

using test::LoaderTest;
using test::TestModule;
using test::TestSample;

// The card image a loaded sample should leave: its bytes and its last byte once more.
std::vector<int> uploaded(const std::vector<uint8_t>& file, uint32_t offset, uint32_t length) {
  std::vector<int> out(file.begin() + offset, file.begin() + offset + length);
  out.push_back(out.back());
  return out;
}

TEST_F(LoaderTest, SignatureDecidesLayoutChannelsAndMasterVolume) {
  struct Case {
    const char* signature;
    uint8_t has31;
    uint16_t channels, masterVolume;
  };
  const Case cases[] = {{"M.K.", 1, 4, 64}, {"FLT4", 1, 4, 64}, {"6CHN", 1, 6, 48},
                        {"8CHN", 1, 8, 32}, {"OCTA", 1, 8, 32}, {"m.k.", 0, 4, 64},
                        {"5CHN", 0, 4, 64}, {"FLT8", 0, 4, 64}, {"8chn", 0, 4, 64}};
  for (const Case& c : cases) {
    PlayerData fresh;
    player = fresh;
    TestModule layout;
    layout.signature = c.signature;
    ASSERT_TRUE(load(layout)) << c.signature;
    EXPECT_EQ(player.module.Has31Samples, c.has31) << c.signature;
    EXPECT_EQ(player.module.ChannelCount, c.channels) << c.signature;
    EXPECT_EQ(player.module.MasterVolume, c.masterVolume) << c.signature;
    freeModuleMemory(player, pc);
  }
}

// modplay's player reads every common tag. A small module per tag loads with the tag's channel
// count and master volume, pans its channels left, right, right, left and so on, and its one
// note, on the last channel, starts that channel's voice and no other; FLT8's last channel lies
// in the right half, the second 4-channel pattern of the file's pair.
TEST_F(LoaderTest, CompleteProfileReadsEveryCommonTag) {
  struct Case {
    std::string tag;
    int channels;
    uint16_t masterVolume;
  };
  std::vector<Case> cases = {{"M.K.", 4, 64}, {"M!K!", 4, 64}, {"M&K!", 4, 64}, {"FLT4", 4, 64},
                             {"FLT8", 8, 32}, {"CD81", 8, 32}, {"OKTA", 8, 32}, {"OCTA", 8, 32},
                             {"TDZ1", 1, 64}, {"TDZ2", 2, 64}, {"TDZ3", 3, 64}};
  const uint16_t xchnVolumes[] = {64, 64, 64, 64, 56, 48, 40, 32, 32};
  for (int c = 1; c <= 9; ++c) cases.push_back({std::to_string(c) + "CHN", c, xchnVolumes[c - 1]});
  for (int c = 10; c <= 32; ++c) cases.push_back({std::to_string(c) + "CH", c, 32});
  constexpr uint32_t HalfPattern = 1024;
  const uint8_t note[] = {0x01, 0xAC, 0x10, 0x00};  // sample 1, period 428
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    PlayerData fresh;
    player = fresh;
    player.profile = PlayerProfile::Complete;
    setUpCard(player, pc);
    resetPlayer(player);
    TestModule layout;
    layout.signature = c.tag;
    layout.channels = c.channels;
    layout.samples = {{100, 0, 40, 0, 100}};
    const int last = c.channels - 1;
    const uint32_t at = c.tag == "FLT8" ? HalfPattern + 4 * (last - 4) : 4 * last;
    layout.patternData.assign(at, 0);
    layout.patternData.insert(layout.patternData.end(), std::begin(note), std::end(note));
    ASSERT_TRUE(load(layout));
    const Module& m = player.module;
    EXPECT_EQ(m.Has31Samples, 1);
    EXPECT_EQ(m.ChannelCount, c.channels);
    EXPECT_EQ(m.MasterVolume, c.masterVolume);
    EXPECT_EQ(m.PatternBytes, 256u * c.channels);
    EXPECT_EQ(player.samples.Length[0], 200);

    startPlayer(player, pc);
    for (int i = 0; i < 8; ++i) pc.timerInterrupt();  // the first row, its ramp and restart
    const auto& voices = pc.card.state().voices;
    for (int v = 0; v < c.channels; ++v) {
      EXPECT_EQ(voices[v].pan, v % 4 == 0 || v % 4 == 3 ? 0 : 15) << "voice " << v;  // full LRRL
      EXPECT_EQ(voices[v].wave.stopped(), v != last) << "voice " << v;
    }
    EXPECT_EQ(player.channels[last].sample, 1);
    EXPECT_NE(voices[last].frequency, 0);
    EXPECT_EQ(voices[last].frequency, player.channels[last].frequency);
    stopPlayer(player, pc);
    freeModuleMemory(player, pc);
  }
}

// The intro keeps its five signatures: the complete profile's other tags are, to it, the
// 15-sample layout's pattern data (SignatureDecidesLayoutChannelsAndMasterVolume); and to the
// complete profile a tag it does not play, or one of more channels than the card's 32 voices, is
// that too (modplay refuses such files before the loader sees them).
TEST_F(LoaderTest, CompleteProfileReadsOtherTagsAsThe15SampleLayout) {
  for (const char* tag : {"FEST", "33CH", "0CHN", "TDZ4", "m.k.", "FLT9"}) {
    SCOPED_TRACE(tag);
    PlayerData fresh;
    player = fresh;
    player.profile = PlayerProfile::Complete;
    TestModule layout;
    layout.signature = tag;
    ASSERT_TRUE(load(layout));
    EXPECT_EQ(player.module.Has31Samples, 0);
    EXPECT_EQ(player.module.ChannelCount, 4);
    freeModuleMemory(player, pc);
  }
}

TEST_F(LoaderTest, Layout31) {
  TestModule layout;
  layout.signature = "6CHN";
  layout.channels = 6;
  layout.songLength = 3;
  layout.restart = 2;
  layout.orders[0] = 0, layout.orders[1] = 2, layout.orders[2] = 1;
  layout.orders[100] = 5;  // beyond the song length, still counted
  layout.samples = {{3}, {0}, {4}};
  std::vector<uint8_t> file = layout.bytes();
  ASSERT_TRUE(load(file));

  const Module& m = player.module;
  EXPECT_EQ(player.loader.LoadStatus, LoadOk);
  EXPECT_EQ(m.SongLength, 3);
  EXPECT_EQ(m.RestartPosition, 2);
  EXPECT_TRUE(std::equal(m.OrderTable.begin(), m.OrderTable.end(), file.begin() + 952));
  EXPECT_TRUE(std::equal(m.ModuleHeader.begin(), m.ModuleHeader.end(), file.begin()));
  EXPECT_EQ(m.PatternBytes, 6u * 6 * 256);
  EXPECT_EQ(0, std::memcmp(patterns(), file.data() + 1084, m.PatternBytes));

  uint32_t data = layout.sampleDataOffset();
  EXPECT_EQ(card->bytesAt(0, 7), uploaded(file, data, 6));
  EXPECT_EQ(card->bytesAt(7, 9), uploaded(file, data + 6, 8));
  EXPECT_EQ(player.samples.CardAddress[2], 7u);
  EXPECT_EQ(player.loader.CardWriteAddress, 16u);
}

TEST_F(LoaderTest, Layout15) {
  TestModule layout;
  layout.signature = "";
  layout.songLength = 2;
  layout.restart = 1;
  layout.orders[0] = 1, layout.orders[1] = 0;
  layout.samples = {{200, 3, 40, 100, 50}};  // loop in bytes
  std::vector<uint8_t> file = layout.bytes();
  ASSERT_TRUE(load(file));

  const Module& m = player.module;
  EXPECT_EQ(m.Has31Samples, 0);
  EXPECT_EQ(m.ChannelCount, 4);
  EXPECT_EQ(m.MasterVolume, 64);
  EXPECT_EQ(m.SongLength, 2);
  EXPECT_EQ(m.RestartPosition, 1);
  EXPECT_TRUE(std::equal(m.OrderTable.begin(), m.OrderTable.end(), file.begin() + 472));
  EXPECT_TRUE(std::equal(m.ModuleHeader.begin(), m.ModuleHeader.end(), file.begin()));
  EXPECT_EQ(m.PatternBytes, 2048u);
  EXPECT_EQ(0, std::memcmp(patterns(), file.data() + 600, m.PatternBytes));

  const SampleInfo& s = player.samples;
  EXPECT_EQ(s.Length[0], 400);
  EXPECT_EQ(s.Finetune[0], 3);
  EXPECT_EQ(s.Volume[0], 40);
  EXPECT_EQ(s.LoopStart[0], 100);
  EXPECT_EQ(s.LoopLength[0], 50);
  EXPECT_EQ(card->bytesAt(0, 401), uploaded(file, 600 + 2048, 400));
  // The file's bytes where a 31-sample file would hold headers 16 to 31 are not sample headers.
  for (int i = 15; i < SampleCount; ++i) {
    EXPECT_EQ(s.Length[i] | s.Volume[i] | s.Finetune[i] | s.LoopStart[i] | s.LoopLength[i], 0);
    EXPECT_EQ(s.CardAddress[i], 0u);
  }
}

// The pattern block is read in 64 KB pieces; the first sample follows it in the file.
TEST_F(LoaderTest, PatternBlockSizes) {
  struct Case {
    const char* signature;
    int channels;
    uint8_t highestOrder;
    uint32_t bytes;
  };
  const Case cases[] = {{"M.K.", 4, 0, 1024},
                        {"M.K.", 4, 63, 65536},
                        {"6CHN", 6, 42, 43 * 1536},
                        {"8CHN", 8, 99, 12800 * 16},
                        {"M.K.", 4, 255, 256 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TestModule layout;
    layout.signature = c.signature;
    layout.channels = c.channels;
    layout.orders[127] = c.highestOrder;
    layout.samples = {{3}};
    std::vector<uint8_t> file = layout.bytes();
    ASSERT_TRUE(load(file));
    ASSERT_EQ(player.module.PatternBytes, c.bytes);
    EXPECT_EQ(0, std::memcmp(patterns(), file.data() + 1084, c.bytes));
    EXPECT_EQ(card->bytesAt(0, 7), uploaded(file, 1084 + c.bytes, 6));
    freeModuleMemory(player, pc);
    EXPECT_EQ(pc.dos.blocksInUse(), 1u);
  }
}

// Start-up leaves 20531 paragraphs above the program: the pattern block and the 64 KB transfer
// buffer must both fit.
TEST_F(LoaderTest, OutOfMemoryFailsWithStatus3AfterThePans) {
  struct Case {
    const char* signature;
    uint8_t highestOrder;
    bool loads;
  };
  const Case cases[] = {{"8CHN", 127, true},    // 16384 + 4096 paragraphs
                        {"8CHN", 128, false},   // patterns fit, the transfer buffer does not
                        {"8CHN", 160, false},   // 20608 paragraphs of patterns
                        {"OCTA", 255, false}};  // 32768
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.highestOrder));
    PlayerData fresh;
    player = fresh;
    TestModule layout;
    layout.signature = c.signature;
    layout.channels = 8;
    layout.orders[5] = c.highestOrder;
    layout.samples = {{3}};
    EXPECT_EQ(load(layout, true), c.loads);
    EXPECT_EQ(player.loader.LoadStatus, c.loads ? LoadOk : LoadNoMemory);
    EXPECT_EQ(card->dramWrites, c.loads ? 7u : 0u);
    // The pan set-up still ran, as the last card accesses.
    ASSERT_GE(card->log.size(), 24u);
    const IoRecord lastPan{IoAccess::Write8, uint16_t(player.GusPort + 0x105), 4};
    EXPECT_EQ(card->log.back(), lastPan);
    // A failed load holds no memory: no transfer buffer, no pattern block.
    EXPECT_EQ(pc.dos.blocksInUse(), c.loads ? 2u : 1u);
    freeModuleMemory(player, pc);
    EXPECT_EQ(pc.dos.blocksInUse(), 1u);
  }
}

// The complete profile's many channels: 32 channels of 256 patterns would take 2 MB, more
// paragraphs than DOS counts in 16 bits; such a block is no memory, as is one of more than the
// 16435 paragraphs beside the transfer buffer. FLT8 counts its order entries in halves.
TEST_F(LoaderTest, CompleteProfilePatternBlocksWithinDosMemory) {
  struct Case {
    const char* tag;
    int channels;
    uint8_t highestOrder;
    bool loads;
  };
  const Case cases[] = {{"32CH", 32, 31, true},    // 16384 paragraphs
                        {"32CH", 32, 32, false},   // 16896
                        {"32CH", 32, 255, false},  // 131072: 2 MB
                        {"16CH", 16, 255, false},  // 65536: one more than 16 bits hold
                        {"FLT8", 8, 255, true}};   // 128 patterns of 8 channels, 16384
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.highestOrder));
    PlayerData fresh;
    player = fresh;
    player.profile = PlayerProfile::Complete;
    TestModule layout;
    layout.signature = c.tag;
    layout.channels = c.channels;
    layout.orders[5] = c.highestOrder;
    layout.samples = {{3}};
    EXPECT_EQ(load(layout), c.loads);
    EXPECT_EQ(player.loader.LoadStatus, c.loads ? LoadOk : LoadNoMemory);
    EXPECT_EQ(pc.dos.blocksInUse(), c.loads ? 2u : 1u);
    EXPECT_EQ(patternBlockBytes(player.module),
              (c.tag == std::string("FLT8") ? 128u : c.highestOrder + 1u) * 256 * c.channels);
    freeModuleMemory(player, pc);
  }
}

TEST_F(LoaderTest, MissingFileFailsWithStatus1AndTouchesNothing) {
  card = std::make_unique<test::CardRecorder>(pc, player.GusPort);
  EXPECT_FALSE(loadModule(player, pc, "kelvado.mod"));
  EXPECT_EQ(player.loader.LoadStatus, LoadNoFile);
  EXPECT_EQ(pc.dos.blocksInUse(), 1u);
  EXPECT_TRUE(card->log.empty());
}

TEST_F(LoaderTest, FreeReleasesThePatternBlock) {
  ASSERT_TRUE(load(TestModule{}));
  EXPECT_EQ(pc.dos.blocksInUse(), 2u);  // the program and the patterns; no transfer buffer left
  freeModuleMemory(player, pc);
  EXPECT_EQ(pc.dos.blocksInUse(), 1u);
  EXPECT_EQ(player.module.PatternMemory, 0);
}

// Sample 1 from one header; sample 2 (3 words) after it shows where the file position went.
TEST_F(LoaderTest, SampleHeaders) {
  struct Case {
    const char* name;
    TestSample header;
    uint16_t length, finetune, volume, loopStart, loopLength;
    bool layout15 = false;
  };
  const Case cases[] = {
      {"loop inside", {1000, 0, 64, 900, 200}, 2000, 0, 64, 1800, 200},
      {"loop cut", {1000, 0, 64, 900, 300}, 2000, 0, 64, 1800, 200},
      {"empty", {0, 0, 0, 0, 1}, 0, 0, 0, 0, 0},
      {"one word, passed over", {1, 0, 64, 0, 1}, 0, 0, 64, 0, 0},
      {"two words, passed over", {2, 5, 64, 0, 1}, 0, 5, 64, 0, 0},
      {"three words", {3, 0, 64, 0, 3}, 6, 0, 64, 0, 6},
      {"no loop", {100, 0, 10, 0, 1}, 200, 0, 10, 0, 2},
      {"finetune high nibble dropped", {3, 0x1F, 64, 0, 1}, 6, 15, 64, 0, 2},
      {"volume above 64", {3, 8, 200, 0, 1}, 6, 8, 64, 0, 2},
      {"loop start beyond the sample", {10, 0, 64, 20, 2}, 20, 0, 64, 20, 0},
      {"loop sum beyond 16 bits", {10000, 0, 64, 32000, 4000}, 20000, 0, 64, 20000, 0},
      {"loop start beyond 16 bits", {32767, 0, 64, 40000, 100}, 65534, 0, 64, 65534, 0},
      {"longest sample", {32767, 0, 64, 30000, 10000}, 65534, 0, 64, 60000, 5534},
      {"longer than 16 bits: first 65534 bytes", {40000, 0, 64, 0, 1}, 65534, 0, 64, 0, 2},
      {"longest length word", {65535, 0, 64, 0, 0}, 65534, 0, 64, 0, 0},
      {"bytes in the 15-sample layout", {200, 0, 64, 100, 50}, 400, 0, 64, 100, 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerData fresh;
    player = fresh;
    TestModule layout;
    if (c.layout15) layout.signature = "";
    layout.samples = {c.header, {3}};
    std::vector<uint8_t> file = layout.bytes();
    ASSERT_TRUE(load(file));
    const SampleInfo& s = player.samples;
    EXPECT_EQ(s.Length[0], c.length);
    EXPECT_EQ(s.Finetune[0], c.finetune);
    EXPECT_EQ(s.Volume[0], c.volume);
    EXPECT_EQ(s.LoopStart[0], c.loopStart);
    EXPECT_EQ(s.LoopLength[0], c.loopLength);
    uint32_t data = layout.sampleDataOffset();
    if (c.length) {
      EXPECT_EQ(card->bytesAt(0, c.length + 1u), uploaded(file, data, c.length));
    }
    uint32_t second = c.length ? c.length + 1u : 0;
    EXPECT_EQ(s.CardAddress[1], second);
    EXPECT_EQ(card->bytesAt(second, 7), uploaded(file, data + 2 * c.header.words, 6));
    freeModuleMemory(player, pc);
  }
}

TEST_F(LoaderTest, ShortFilesKeepTheDestinationsBytes) {
  // Sample 2 stops after 3 of its 8 bytes: the rest of the transfer buffer still holds sample
  // 1's bytes 3 to 5, then bytes it never held (zero).
  TestModule layout;
  layout.samples = {{3}, {4}};
  std::vector<uint8_t> file = layout.bytes();
  file.resize(file.size() - 5);
  ASSERT_TRUE(load(file));
  uint32_t data = layout.sampleDataOffset();
  std::vector<int> expected = {file[data + 6],
                               file[data + 7],
                               file[data + 8],
                               file[data + 3],
                               file[data + 4],
                               file[data + 5],
                               0,
                               0,
                               0};
  EXPECT_EQ(player.samples.Length[1], 8);
  EXPECT_EQ(card->bytesAt(7, 9), expected);

  // Ten bytes: a 15-sample module of one empty pattern and no samples.
  PlayerData fresh;
  player = fresh;
  ASSERT_TRUE(load(std::vector<uint8_t>(10, 'x')));
  EXPECT_EQ(player.module.Has31Samples, 0);
  EXPECT_EQ(player.module.PatternBytes, 1024u);
  EXPECT_EQ(card->dramWrites, 0u);
}

TEST_F(LoaderTest, SongLengthAbove128IsCut) {
  TestModule layout;
  layout.songLength = 200;
  layout.restart = 150;
  ASSERT_TRUE(load(layout));
  EXPECT_EQ(player.module.SongLength, 128);
  EXPECT_EQ(player.module.RestartPosition, 150);
}

// Headers claim 31 samples of 65534 bytes (the file holds none of it): sixteen fill the card's
// 1 MB; the rest stay silent, except one small enough for the 16 bytes left.
TEST_F(LoaderTest, SamplesBeyondTheCardAreNotLoaded) {
  TestModule layout;
  layout.samples.assign(31, TestSample{32767, 0, 64, 100, 200});
  layout.samples[17] = {3, 0, 64, 0, 3};
  for (TestSample& s : layout.samples) s.defaultData = false;
  ASSERT_TRUE(load(layout));
  const SampleInfo& s = player.samples;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.Length[i], 65534) << i;
    EXPECT_EQ(s.CardAddress[i], i * 65535u) << i;
  }
  for (int i = 16; i < 31; ++i) {
    if (i == 17) continue;
    EXPECT_EQ(s.Length[i] | s.LoopStart[i] | s.LoopLength[i], 0) << i;
    EXPECT_EQ(s.CardAddress[i], 0u) << i;
  }
  EXPECT_EQ(s.Length[17], 6);
  EXPECT_EQ(s.CardAddress[17], 16 * 65535u);
  EXPECT_EQ(player.loader.CardWriteAddress, 16 * 65535u + 7);
  EXPECT_EQ(card->writesBeyondImage, 0u);
  EXPECT_EQ(card->byteAt(CardMemoryBytes), -1);
}

TEST_F(LoaderTest, PansAreTheLoadsLastCardAccesses) {
  TestModule layout;
  layout.signature = "6CHN";
  layout.channels = 6;
  layout.samples = {{3}};
  ASSERT_TRUE(load(layout, true));
  const uint16_t base = player.GusPort;
  std::vector<IoRecord> pans;
  for (uint8_t v = 0; v < 6; ++v) {
    const uint8_t pan[] = {4, 11, 11, 4, 4, 11};
    pans.push_back({IoAccess::Write8, uint16_t(base + 0x102), v});
    pans.push_back({IoAccess::Write8, uint16_t(base + 0x103), 0x0C});
    pans.push_back({IoAccess::Write8, uint16_t(base + 0x105), pan[v]});
  }
  ASSERT_GE(card->log.size(), pans.size());
  EXPECT_TRUE(std::equal(pans.begin(), pans.end(), card->log.end() - pans.size()));
}

// The inputs kept in findings/ (README.md there says what each one breaks): each loads or is
// refused, keeps what the loader promises the player, and plays 4000 interrupts (under the
// sanitizers in the sanitizer build), in both profiles. A fuzz finding goes in as the file
// libFuzzer wrote.
TEST(LoaderFindings, KeptInputsLoadSafelyAndPlay) {
  const auto findings = std::filesystem::path(KV_SOURCE_DIR) / "tests/module/findings";
  std::ifstream readmeFile(findings / "README.md");
  const std::string readme{std::istreambuf_iterator<char>(readmeFile), {}};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(findings))
    if (entry.path().extension() == ".mod") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << findings;
  test::TempFolder folder;
  for (const std::filesystem::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << "no line in README.md";
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    for (PlayerProfile profile : {PlayerProfile::Intro, PlayerProfile::Complete}) {
      test::ModuleRun run =
          test::runModuleBytes(folder.path(), bytes.data(), bytes.size(), profile);
      EXPECT_EQ(run.broken, "") << (profile == PlayerProfile::Complete ? "complete" : "intro");
    }
  }
}

}  // namespace
}  // namespace kv
