// Small module files built in memory for the loader tests, written into a fresh temporary folder
// as kelvado.mod, and a fixture that loads them on a PC resized as start-up leaves it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "card/card_recorder.h"
#include "data/program.h"
#include "module/loader.h"
#include "support/temp_folder.h"

namespace kv::test {

struct TestSample {
  TestSample(uint16_t lengthWords = 0, uint8_t fine = 0, uint8_t level = 64, uint16_t loopFrom = 0,
             uint16_t loopSize = 0)
      : words(lengthWords),
        finetune(fine),
        volume(level),
        loopStart(loopFrom),
        loopLength(loopSize) {}
  uint16_t words;  // length as the header gives it
  uint8_t finetune;
  uint8_t volume;
  uint16_t loopStart;  // header units: words (31 samples) or bytes (15 samples)
  uint16_t loopLength;
  // Bytes in the file; by default 2 x words bytes of sampleByte(number, k).
  std::vector<uint8_t> data;
  bool defaultData = true;
};

// The default byte k of sample `number` (1-based): distinct per sample and position.
inline uint8_t sampleByte(int number, uint32_t k) {
  return uint8_t(number * 37 + k * 5 + (k >> 8));
}
// The default byte at offset i of the pattern block.
inline uint8_t patternByte(uint32_t i) {
  return uint8_t(i * 13 + (i >> 8) * 3 + (i >> 16));
}

struct TestModule {
  std::string signature = "M.K.";  // "" writes the 15-sample layout (no signature)
  int channels = 4;                // for the pattern block's size
  uint8_t songLength = 1;
  uint8_t restart = 0;
  std::array<uint8_t, 128> orders{};
  std::vector<TestSample> samples;  // sample 1 first; missing headers are all zero
  // The pattern block's bytes as the file holds them (what is missing of it is zero); by
  // default patternByte(i).
  std::vector<uint8_t> patternData;

  int sampleCount() const { return signature.empty() ? 15 : 31; }
  uint32_t patternCount() const { return 1u + *std::max_element(orders.begin(), orders.end()); }
  uint32_t patternBytes() const { return patternCount() * 256u * channels; }
  uint32_t headerBytes() const { return signature.empty() ? 600 : 1084; }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(20, 'T');
    for (int i = 0; i < sampleCount(); ++i) {
      TestSample s = i < int(samples.size()) ? samples[i] : TestSample(0, 0, 0);
      std::vector<uint8_t> h(30, 'n');
      auto be = [&](int at, uint16_t v) { h[at] = uint8_t(v >> 8), h[at + 1] = uint8_t(v); };
      be(22, s.words);
      h[24] = s.finetune;
      h[25] = s.volume;
      be(26, s.loopStart);
      be(28, s.loopLength);
      out.insert(out.end(), h.begin(), h.end());
    }
    out.push_back(songLength);
    out.push_back(restart);
    out.insert(out.end(), orders.begin(), orders.end());
    out.insert(out.end(), signature.begin(), signature.end());
    const uint32_t patternEnd = uint32_t(out.size()) + patternBytes();
    out.reserve(patternEnd);
    for (uint32_t i = 0; out.size() < patternEnd; ++i)
      out.push_back(patternData.empty()      ? patternByte(i)
                    : i < patternData.size() ? patternData[i]
                                             : 0);
    for (size_t i = 0; i < samples.size(); ++i) {
      const TestSample& s = samples[i];
      if (!s.defaultData) {
        out.insert(out.end(), s.data.begin(), s.data.end());
        continue;
      }
      for (uint32_t k = 0; k < 2u * s.words; ++k) out.push_back(sampleByte(int(i + 1), k));
    }
    return out;
  }
  // Offset of the first sample byte in the file.
  uint32_t sampleDataOffset() const { return headerBytes() + patternBytes(); }
};

struct LoaderTest : ::testing::Test {
  TempFolder folder;
  TestMachine machine{folder.path()};
  Pc& pc = machine.pc;
  std::unique_ptr<PlayerData> owned = std::make_unique<PlayerData>();
  PlayerData& player = *owned;
  std::unique_ptr<CardRecorder> card;

  LoaderTest() { pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs); }

  bool load(const std::vector<uint8_t>& file, bool keepLog = false) {
    folder.write("kelvado.mod", file);
    card = std::make_unique<CardRecorder>(pc, player.GusPort, keepLog);
    return loadModule(player, pc, "kelvado.mod");
  }
  bool load(const TestModule& layout, bool keepLog = false) {
    return load(layout.bytes(), keepLog);
  }
  const uint8_t* patterns() { return pc.dos.memory(player.module.PatternMemory); }
};

}  // namespace kv::test
