// The complete profile's tags against libopenmpt: one small module per tag that reads its
// patterns or its commands in a way of its own, played by the song's schedule as modplay plays
// it. The same rows in the same order starting within 2.5 ms of libopenmpt's, and on every row
// the cells where libopenmpt has them (each channel's sample number). The module's patterns each
// end in a break to a row of their own, from the right half of FLT8's pairs, and one row sets
// F40 (a tempo, or in Startrekker's FLT4 and FLT8 the speed 31); every 4-channel stretch of a
// pattern holds a different sample, so that a half in the wrong place or order shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <libopenmpt/libopenmpt.hpp>
#include <string>
#include <vector>

#include "card/card.h"
#include "data/program.h"
#include "machine/bare_pc.h"
#include "module/loader.h"
#include "player/cell.h"
#include "player/player.h"
#include "player/song_schedule.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

constexpr int FilePatterns = 6;  // FLT8: three patterns of two halves
constexpr int SampleWords = 32;

// Six patterns in the file, 4 channels wide (FLT8's halves) or the tag's own width; order
// entries 0, 2, 4, 2 (FLT8: patterns 0, 1, 2, 1), for the other tags 1, 3, 5, 3. In file pattern
// j, row r has a note of sample j + 1 on channel r mod 4; channel 3 holds F06 on row 0, F40 on
// row 24 of patterns 2 and 3, and D0j on row 40 - 4j of the odd ones (FLT8's right halves).
std::vector<char> tagModule(const std::string& tag, int channels) {
  const bool halves = tag == "FLT8";
  const int fileChannels = halves ? 4 : channels;
  std::vector<char> file(1084, 0);
  for (int s = 0; s < FilePatterns; ++s) {
    char* record = &file[size_t(20 + 30 * s)];
    record[23] = SampleWords, record[25] = 48, record[29] = SampleWords;  // looped whole
  }
  file[950] = 4;
  const std::vector<char> orders =
      halves ? std::vector<char>{0, 2, 4, 2} : std::vector<char>{1, 3, 5, 3};
  std::copy(orders.begin(), orders.end(), file.begin() + 952);
  std::copy(tag.begin(), tag.end(), file.begin() + 1080);
  for (int j = 0; j < FilePatterns; ++j)
    for (int row = 0; row < PatternRows; ++row)
      for (int ch = 0; ch < fileChannels; ++ch) {
        uint8_t sample = 0, effect = 0, param = 0;
        uint16_t period = 0;
        if (ch == row % 4) sample = uint8_t(j + 1), period = 428;
        if (ch == 3 && row == 0) effect = 0xF, param = 0x06;
        if (ch == 3 && (j == 2 || j == 3) && row == 24) effect = 0xF, param = 0x40;
        if (ch == 3 && j % 2 == 1 && row == 40 - 4 * j) effect = 0xD, param = uint8_t(j);
        file.push_back(char((sample & 0xF0) | period >> 8));
        file.push_back(char(period & 0xFF));
        file.push_back(char((sample & 0x0F) << 4 | effect));
        file.push_back(char(param));
      }
  for (int s = 0; s < FilePatterns; ++s)
    for (int k = 0; k < 2 * SampleWords; ++k) file.push_back(char((k * 8 + s * 16) & 0xFF));
  return file;
}

struct PlayedRow {
  int order, row;
  double seconds;
  std::vector<int> samples;  // each channel's sample number, 0 for none
};

// libopenmpt's rows of the song, as peer_timeline_test.cpp reads them (1 ms steps).
std::vector<PlayedRow> peerRows(const std::vector<char>& file) {
  openmpt::module mod(file);
  const double length = mod.get_duration_seconds();
  constexpr int Rate = 48000, Block = 48;
  std::vector<float> buffer(Block * 2);
  std::vector<PlayedRow> rows;
  for (double now = 0; now < length; now += double(Block) / Rate) {
    int order = mod.get_current_order(), row = mod.get_current_row();
    if (rows.empty() || rows.back().order != order || rows.back().row != row) {
      PlayedRow played{order, row, now, {}};
      const int pattern = mod.get_order_pattern(order);
      for (int ch = 0; ch < mod.get_num_channels(); ++ch)
        played.samples.push_back(mod.get_pattern_row_channel_command(
            pattern, row, ch, openmpt::module::command_instrument));
      rows.push_back(played);
    }
    if (mod.read_interleaved_stereo(Rate, Block, buffer.data()) == 0) break;
  }
  return rows;
}

// The complete profile's schedule, and the cells its rows read from the pattern memory.
std::vector<PlayedRow> ourRows(const std::vector<char>& file) {
  test::TempFolder folder;
  folder.write("tag.mod", std::vector<uint8_t>(file.begin(), file.end()));
  BarePc machine(DefaultCardPort, folder.path());
  Pc& pc = machine.pc;
  auto player = std::make_unique<PlayerData>();
  player->profile = PlayerProfile::Complete;
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  setUpCard(*player, pc);
  resetPlayer(*player);
  EXPECT_TRUE(loadModule(*player, pc, "tag.mod"));
  const Module& module = player->module;
  const int channels = module.ChannelCount;
  const uint8_t* patterns = pc.dos.memory(module.PatternMemory);
  SongSchedule schedule = runSongSchedule(*player, pc, cardFramesIn(60, pc.card.activeVoices()));
  const double frameSeconds = double(schedule.cardVoices) / gf1::FrameClockHz;
  std::vector<PlayedRow> rows;
  for (const RowStart& r : schedule.rows) {
    if (!rows.empty() && rows.back().order == r.position && rows.back().row == r.row) continue;
    PlayedRow played{r.position, r.row, double(r.cardFrame) * frameSeconds, {}};
    const uint32_t rowStart =
        (uint32_t(module.OrderTable[r.position]) * PatternRows + r.row) * channels * CellBytes;
    for (int ch = 0; ch < channels; ++ch)
      played.samples.push_back(decodeCell(patterns + rowStart + ch * CellBytes).sample);
    rows.push_back(played);
  }
  return rows;
}

TEST(TagsBesideLibopenmpt, RowsAndCellsOfEachTag) {
  struct Case {
    const char* tag;
    int channels;
  };
  for (const Case& c : {Case{"FLT8", 8}, Case{"FLT4", 4}, Case{"M!K!", 4}, Case{"M&K!", 4},
                        Case{"CD81", 8}, Case{"12CH", 12}}) {
    SCOPED_TRACE(c.tag);
    const std::vector<char> file = tagModule(c.tag, c.channels);
    const std::vector<PlayedRow> ours = ourRows(file);
    std::vector<PlayedRow> peer = peerRows(file);
    ASSERT_FALSE(ours.empty());
    // libopenmpt may show the first row again a few milliseconds before its song's end.
    if (peer.size() == ours.size() + 1 && peer.back().order == 0) peer.pop_back();
    EXPECT_EQ(ours.size(), peer.size());
    double gap = 0;
    for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) {
      ASSERT_EQ(ours[i].order, peer[i].order) << "row start " << i;
      ASSERT_EQ(ours[i].row, peer[i].row) << "row start " << i;
      ASSERT_EQ(ours[i].samples, peer[i].samples)
          << "order " << ours[i].order << " row " << ours[i].row;
      gap = std::max(gap, std::abs(ours[i].seconds - peer[i].seconds));
    }
    EXPECT_LT(gap, 0.0025);
    std::printf("%s: %zu rows, %.1f s, row starts within %.1f ms\n", c.tag, ours.size(),
                ours.back().seconds, gap * 1000);
  }
}

}  // namespace
}  // namespace kv
