// modplay's render options as a user gives them: --repeat, --samplerate, --mute/--solo, --start,
// the WAV streamed to standard output, --wav with several modules beside them, and a render too
// long for a WAV file refused before it begins.
#include <gtest/gtest.h>

#include <cstring>

#include "modplay/outputs.h"
#include "modplay/process.h"
#include "modplay/song_file.h"
#include "support/test_data.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Wav {
  uint32_t rateHz = 0, riffBytes = 0, dataBytes = 0;
  std::vector<int16_t> samples;  // interleaved stereo
  size_t frames() const { return samples.size() / 2; }
  // The card's quietest level (a muted channel's) is some -57 dB, not nothing.
  bool quiet() const {
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) < 100; });
  }
};

Wav parseWav(const std::string& bytes) {
  Wav wav;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return wav;
  std::memcpy(&wav.riffBytes, bytes.data() + 4, 4);
  std::memcpy(&wav.rateHz, bytes.data() + 24, 4);
  std::memcpy(&wav.dataBytes, bytes.data() + 40, 4);
  wav.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
  return wav;
}

Wav render(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"--wav", "out.wav"});
  Result r = runModplay(args, folder);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Wav wav = parseWav(slurp(folder / "out.wav"));
  fs::remove(folder / "out.wav");
  return wav;
}

// Two orders of one pattern each, a square note on channel 1 and another on channel 2.
TestSong twoOrders() {
  TestSong song;
  song.orders = {0, 1};
  song.cells = {{0, 0, 0, 0, 0, NoteC2, 1}, {0, 0, 1, 0, 0, NoteC2, 1}, {1, 0, 1, 0, 0, NoteC2, 1}};
  return song;
}

TEST(ModplayRenderOptions, RepeatRateStartAndChannels) {
  TempFolder folder;
  folder.write("song.mod", twoOrders());
  const Wav whole = render(folder.path(), {"song.mod"});
  const uint64_t end48k = hostFramesBefore48k(songFrameOfTick(2 * 64 * 6 + 1));
  ASSERT_EQ(whole.frames(), end48k);
  EXPECT_FALSE(whole.quiet());

  // --repeat 1: the song twice, from its start again.
  Wav twice = render(folder.path(), {"--repeat", "1", "song.mod"});
  EXPECT_NEAR(double(twice.frames()), 2.0 * double(end48k), 48);  // within a millisecond
  // --samplerate: the same length at another rate.
  for (uint32_t rate : {8000u, 44100u, 192000u}) {
    SCOPED_TRACE(rate);
    Wav other = render(folder.path(), {"--samplerate", std::to_string(rate), "song.mod"});
    EXPECT_EQ(other.rateHz, rate);
    EXPECT_NEAR(double(other.frames()) / rate, double(end48k) / 48000, 1.0 / rate);
  }
  // --start 1: the second order on, half the song.
  Wav second = render(folder.path(), {"--start", "1", "song.mod"});
  EXPECT_NEAR(double(second.frames()), double(end48k) / 2, 48);
  Result r = runModplay({"--start", "2", "--wav", "out.wav", "song.mod"}, folder.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--start 2 is past the song's last order position (1)"), std::string::npos);

  // Channels: --solo 1 is --mute 2-4; muting both sounding channels leaves
  // the card's quietest level.
  Wav solo = render(folder.path(), {"--solo", "1", "song.mod"});
  EXPECT_EQ(solo.samples, render(folder.path(), {"--mute", "2-4", "song.mod"}).samples);
  EXPECT_NE(solo.samples, whole.samples);
  EXPECT_FALSE(solo.quiet());
  EXPECT_TRUE(render(folder.path(), {"--mute", "1,2", "song.mod"}).quiet());
}

// --stdout and --wav -: the same sound as the file, under a header with a stream's sizes (as sox
// writes them), nothing else on standard output.
TEST(ModplayRenderOptions, StreamToStandardOutput) {
  TempFolder folder;
  folder.write("song.mod", twoOrders());
  const Wav file = render(folder.path(), {"song.mod"});
  for (const char* option : {"--stdout", "--wav=-"}) {
    SCOPED_TRACE(option);
    Result r = runModplay({option, "song.mod"}, folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Wav stream = parseWav(r.out);
    EXPECT_EQ(stream.dataBytes, 0x7FFFF000u);
    EXPECT_EQ(stream.riffBytes, 0x7FFFF024u);
    EXPECT_EQ(stream.rateHz, 48000u);
    EXPECT_EQ(stream.samples, file.samples);
    EXPECT_FALSE(fs::exists(folder.path() / "-"));
  }
}

// --wav MODULE...: each beside its module as NAME.wav; an existing one kept unless --force; a
// module never written over.
TEST(ModplayRenderOptions, SeveralModulesBesideThemselves) {
  TempFolder folder;
  folder.write("a.mod", TestSong{});
  folder.write("b.MOD", TestSong{});
  folder.write("mod.c", TestSong{});
  folder.write("d.mod", TestSong{});
  folder.write("d.wav", TestSong{});  // a module named like the output
  Result r = runModplay({"--wav", "a.mod", "b.MOD", "mod.c", "d.mod"}, folder.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  for (const char* made : {"a.wav", "b.wav", "mod.c.wav"})
    EXPECT_GT(parseWav(slurp(folder.path() / made)).frames(), 0u) << made;
  EXPECT_NE(r.err.find("d.wav: an existing file that is not a WAV file"), std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(folder.path() / "d.wav"), slurp(folder.path() / "d.mod"));

  std::string earlier(44, 'x');  // a WAV header's first 12 bytes, then filler
  earlier.replace(0, 12, "RIFF\x24\0\0\0WAVE", 12);
  folder.write("a.wav", std::vector<uint8_t>(earlier.begin(), earlier.end()));
  r = runModplay({"--wav", "a.mod", "b.MOD"}, folder.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("a.wav: kept, it exists (--force replaces it)"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(folder.path() / "a.wav"), earlier);
  r = runModplay({"--force", "--wav", "a.mod", "b.MOD"}, folder.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(slurp(folder.path() / "a.wav"), earlier);
}

// A WAV's sizes are 32-bit: a render longer than that is refused before it begins, not cut.
TEST(ModplayRenderOptions, PastWhatAWavHoldsIsRefusedUpFront) {
  using modplay::wavTooLong;
  EXPECT_EQ(wavTooLong("x.wav", 1000, 48000, 1000), "");
  EXPECT_EQ(wavTooLong("x.wav", 1001, 48000, 1000),
            "--wav x.wav: 0:00.021 at 48000 Hz is more than a WAV file holds (0:00.021); render "
            "less (--seconds), or stream it (--stdout)");
  TempFolder folder;
  folder.write("song.mod", TestSong{});
  Result r = runModplay({"--loop", "--seconds", "30000", "--wav", "out.wav", "song.mod"},
                        folder.path(), 10000);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("8:20:00.000 at 48000 Hz is more than a WAV file holds (6:12:49.621)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// Two songs in one order list: position 0 jumps back to itself, so position 1 starts a second.
TEST(ModplaySubsongs, InfoListsThemAndEachRendersAlone) {
  TempFolder folder;
  TestSong song = twoOrders();
  song.cells.push_back({0, 63, 3, 0xB, 0});  // B00 at the first pattern's last row
  folder.write("song.mod", song);
  Result r = runModplay({"--info", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Subsongs:  2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2  from position   1  0:07.6"), std::string::npos) << r.out;
  const uint64_t one = hostFramesBefore48k(songFrameOfTick(64 * 6 + 1));
  Wav first = render(folder.path(), {"song.mod"});
  Wav second = render(folder.path(), {"--subsong", "2", "song.mod"});
  EXPECT_EQ(first.frames(), one);
  EXPECT_NEAR(double(second.frames()), double(one), 48);
  EXPECT_NE(first.samples, second.samples);  // channel 2 only
  EXPECT_NEAR(double(render(folder.path(), {"--subsong", "all", "song.mod"}).frames()),
              double(2 * one), 48);
  r = runModplay({"--subsong", "3", "--wav", "out.wav", "song.mod"}, folder.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--subsong 3: the order list holds 2 songs"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kv::test
