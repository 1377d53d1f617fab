// The song's schedule run silently, and a song played to its end: where the song ends (the first
// row tick that comes back to a played position and row), when each row begins, and that the
// rendered output ends exactly there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "modplay/playback.h"
#include "modplay/song.h"
#include "modplay/song_file.h"

namespace kv::modplay {
namespace {

using test::TestCell;
using test::TestSong;

struct EndCase {
  const char* name;
  TestSong song;
  uint64_t ticksPlayed;  // ticks of the rows played before the song comes back to one
  size_t rowsPlayed;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

TestSong withCells(std::vector<uint8_t> orders, std::vector<TestCell> cells, uint8_t restart = 0) {
  TestSong s;
  s.orders = std::move(orders);
  s.cells = std::move(cells);
  s.restart = restart;
  return s;
}

const std::vector<EndCase> EndCases = {
    {"OnePatternComesBackToItsStart", withCells({0}, {}), 64 * 6, 64},
    {"TwoPositionsOfOnePatternAreTwoPlaces", withCells({0, 0}, {}), 128 * 6, 128},
    {"JumpBackToThePreviousPosition", withCells({0, 1}, {{1, 9, 0, 0xB, 0x00}}), 74 * 6, 74},
    {"JumpForwardSkipsAPosition", withCells({0, 1, 2}, {{0, 0, 0, 0xB, 0x02}}), 65 * 6, 65},
    {"BreakIntoAPlayedRowAfterTheOrderEnd", withCells({0, 1}, {{1, 0, 2, 0xD, 0x10}}), 65 * 6, 65},
    {"RestartPositionLoopsToIt", withCells({0, 1, 2}, {}, 1), 192 * 6, 192},
    {"RestartFrom120OnMeansTheStart", withCells({0, 1, 2}, {}, 127), 192 * 6, 192},
    {"SpeedThreeFromTheFirstRow", withCells({0}, {{0, 0, 3, 0xF, 0x03}}), 64 * 3, 64},
    // Rows a pattern loop plays again are no end; a held row is one row of more ticks.
    {"PatternLoopIsNoEnd", withCells({0}, {{0, 3, 0, 0xE, 0x62}}), 72 * 6, 72},
    {"PatternDelayHoldsARow", withCells({0}, {{0, 5, 1, 0xE, 0xE3}}), 67 * 6, 64},
};

class SongEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SongEnd, ScheduleEndsAtTheFirstRepeatedRowTick) {
  test::TempFolder folder;
  LoadedSong loaded = loadSong(folder.write("song.mod", GetParam().song).string());
  ASSERT_TRUE(loaded.song) << loaded.error;
  SongSchedule schedule = scheduleSong(*loaded.song);
  uint64_t repeatTick = GetParam().ticksPlayed + 1;
  EXPECT_TRUE(schedule.ended);
  EXPECT_EQ(schedule.cardVoices, test::Voices);
  EXPECT_EQ(schedule.endCardFrame, test::songFrameOfTick(repeatTick));
  ASSERT_EQ(schedule.rows.size(), GetParam().rowsPlayed);
  // The first row at the first interrupt, the song's frame 0.
  EXPECT_EQ(schedule.rows[0].cardFrame, 0u);
  EXPECT_EQ(schedule.rows[0].position, 0);
  EXPECT_EQ(schedule.rows[0].row, 0);
}

INSTANTIATE_TEST_SUITE_P(Songs, SongEnd, ::testing::ValuesIn(EndCases),
                         [](const auto& song) { return std::string(song.param.name); });

TEST(SongSchedule, StopsAtTheLimitWhenNoRowComesBack) {
  test::TempFolder folder;
  LoadedSong loaded = loadSong(folder.write("song.mod", TestSong{}).string());
  ASSERT_TRUE(loaded.song);
  Pc& pc = loaded.song->machine->pc;
  SongSchedule schedule = runSongSchedule(*loaded.song->player, pc, 5000);
  EXPECT_FALSE(schedule.ended);
  EXPECT_EQ(schedule.endCardFrame, 5000u);
  EXPECT_LT(schedule.rows.size(), 64u);
}

// A loaded song and its schedule, for playing.
struct Played {
  test::TempFolder folder;
  std::unique_ptr<Song> song;
  SongSchedule schedule;
  explicit Played(const TestSong& file) {
    auto path = folder.write("song.mod", file).string();
    LoadedSong checked = loadSong(path);
    schedule = scheduleSong(*checked.song);
    song = loadSong(path).song;
  }
};

// Renders in chunks of `chunk` frames until the song has ended; returns the song frames.
uint64_t renderToEnd(SongPlayback& playback, size_t chunk, uint64_t most) {
  std::vector<int16_t> buffer(chunk * 2);
  uint64_t song = 0;
  while (!playback.ended() && playback.framesRendered() < most) {
    size_t got = playback.render(buffer.data(), chunk);
    song += got;
    for (size_t i = got * 2; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << "after the end";
  }
  return song;
}

TEST(SongPlayback, OutputEndsAtTheRepeatedRowWhateverTheChunks) {
  const uint64_t expected = test::hostFramesBefore48k(test::songFrameOfTick(64 * 6 + 1));
  for (size_t chunk : {333u, 4800u, 100000u}) {
    SCOPED_TRACE(chunk);
    Played played(TestSong{});
    SongPlayback playback(*played.song, played.schedule, {});
    EXPECT_EQ(renderToEnd(playback, chunk, 10 * expected), expected);
    EXPECT_EQ(playback.songFrames(), expected);
  }
}

TEST(SongPlayback, NativeOutputEndsAtTheRepeatedRowsCardFrame) {
  Played played(TestSong{});
  SongPlayback playback(*played.song, played.schedule, {48000, true, false, nullptr});
  EXPECT_EQ(playback.rateHz(), test::CardClockHz / test::Voices);
  EXPECT_EQ(renderToEnd(playback, 1000, 1'000'000), test::songFrameOfTick(64 * 6 + 1));
}

// Whatever silences a voice leaves silence, not a level held from the sample's last byte (a
// stopped card voice goes on sending it): a sample played once to its end, a note cut, volume 0.
TEST(SongPlayback, SilencedVoicesLeaveSilence) {
  struct Case {
    const char* name;
    bool looped;
    uint8_t effect, param;
  };
  for (const Case& c : std::vector<Case>{{"sample ends", false, 0, 0},
                                         {"note cut EC1", true, 0xE, 0xC1},
                                         {"volume 0", true, 0xC, 0}}) {
    SCOPED_TRACE(c.name);
    TestSong song;
    song.sampleWords = 200;  // 400 bytes: 48 ms at C-2
    song.sampleLooped = c.looped;
    song.cells = {{0, 0, 0, c.effect, c.param, test::NoteC2, 1}};
    Played played(song);
    SongPlayback playback(*played.song, played.schedule, {});
    std::vector<int16_t> out(2 * 48000);
    playback.render(out.data(), 48000);
    auto loudest = [&](size_t from, size_t to) {
      int most = 0;
      for (size_t i = 2 * from; i < 2 * to; ++i) most = std::max(most, std::abs(int(out[i])));
      return most;
    };
    if (c.effect == 0) {
      EXPECT_GT(loudest(0, 2400), 1000);  // it sounded
    }
    // The card's floor: its lowest level is -96 dB, not 0, so 32 voices on any bytes make 16.
    EXPECT_LE(loudest(4800, 48000), 16) << "from 0.1 s on";
  }
}

TEST(SongPlayback, LoopGoesOnPastTheEnd) {
  Played played(TestSong{});
  SongPlayback playback(*played.song, played.schedule, {48000, false, RepeatForever, nullptr});
  uint64_t twice = 2 * playback.songFrames();
  uint64_t song = renderToEnd(playback, 4800, twice);
  EXPECT_EQ(song, playback.framesRendered());
  EXPECT_GE(song, twice);
  EXPECT_FALSE(playback.ended());
  // The time shown starts over with the song.
  EXPECT_LT(playback.status().elapsedSeconds, played.schedule.endCardFrame / 30870.0);
}

TEST(SongPlayback, SeekGoesToTheNextPositionAndTheSongStillEndsAtItsStart) {
  TestSong song;
  song.orders = {0, 1, 2};
  Played played(song);
  SongPlayback playback(*played.song, played.schedule, {});
  std::vector<int16_t> buffer(4800 * 2);
  playback.render(buffer.data(), 4800);
  playback.seek(-1);  // held at the first position
  playback.render(buffer.data(), 4800);
  EXPECT_EQ(playback.status().position, 0u);
  playback.seek(+1);
  playback.render(buffer.data(), 4800);
  Status status = playback.status();
  EXPECT_EQ(status.position, 1u);
  EXPECT_LT(status.row, 10u);
  // The time shown is the song's own at position 1 (64 rows of 6 ticks in), not the time played.
  EXPECT_NEAR(status.elapsedSeconds, 64 * 6 / 50.0, 0.2);
  playback.seek(-1);
  playback.seek(+1);
  playback.seek(+1);  // steps before the next row add up: 1 - 1 + 1 + 1
  playback.render(buffer.data(), 4800);
  EXPECT_EQ(playback.status().position, 2u);
  playback.seek(+5);  // held at the last position
  playback.render(buffer.data(), 4800);
  EXPECT_EQ(playback.status().position, 2u);
  // Position 2 to its end, then back to position 0, which counts as played: the end.
  uint64_t rest = renderToEnd(playback, 4800, 60 * 48000);
  EXPECT_TRUE(playback.ended());
  EXPECT_LT(rest, 64 * 6 / 50.0 * 48000 + 4800);
  // The time shown at the end is the song's length, not the time played.
  status = playback.status();
  EXPECT_NEAR(status.totalSeconds, 3 * 64 * 6 / 50.0, 0.01);
  EXPECT_NEAR(status.elapsedSeconds, status.totalSeconds, 0.01);
}

TEST(SongPlayback, MeterFollowsTheCardsVoiceVolumes) {
  TestSong song;
  song.cells = {{0, 0, 0, 0, 0, test::NoteC2, 1}};
  Played played(song);
  SongPlayback playback(*played.song, played.schedule, {});
  std::vector<int16_t> buffer(4800 * 2);
  playback.render(buffer.data(), 4800);
  Status status = playback.status();
  ASSERT_EQ(status.channels, 4);
  EXPECT_GE(status.levels[0], 6);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(status.levels[size_t(i)], 0) << i;
  EXPECT_EQ(status.title, "test song");
  EXPECT_EQ(status.speed, 6u);
  EXPECT_EQ(status.tempo, 125u);
}

}  // namespace
}  // namespace kv::modplay
