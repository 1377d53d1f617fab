// modplay run as a user runs it, with its output to files: the flags, files that are no module,
// the outputs opened only after the load and left alone on a failure, --info, and a --wav that
// ends exactly where the song comes back to a row it has played.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "modplay/process.h"
#include "modplay/song_file.h"
#include "support/test_data.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Wav {
  uint32_t rateHz = 0;
  std::vector<int16_t> samples;  // interleaved stereo
  size_t frames() const { return samples.size() / 2; }
};

// A WAV as WavWriter writes it: 44-byte header, 16-bit stereo.
Wav readWav(const fs::path& path) {
  std::string bytes = slurp(path);
  Wav wav;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return wav;
  std::memcpy(&wav.rateHz, bytes.data() + 24, 4);
  wav.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
  return wav;
}

// The frame count --info gives for a module.
uint64_t infoFrames(const fs::path& module, const fs::path& folder) {
  Result r = runModplay({"--info", module.string()}, folder);
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex(R"(\((\d+) frames at 48000 Hz\))"))) return 0;
  return std::stoull(m[1]);
}

struct FlagCase {
  std::vector<std::string> args;
  int exitCode;
  const char* says;  // on stdout for 0, on stderr otherwise
};

TEST(ModplayFlags, HelpVersionAndMistakes) {
  TempFolder folder;
  folder.write("a.mod", TestSong{});
  folder.write("b.mod", TestSong{});
  const std::vector<FlagCase> cases = {
      {{"-h"}, 0, "Usage: modplay [options] MODULE..."},
      {{"--help"}, 0, "--info"},
      {{"-V"}, 0, "modplay 1."},
      {{"--version"}, 0, "modplay 1."},
      {{}, 2, "no module"},
      {{"--bogus", "a.mod"}, 2, "unknown option '--bogus'"},
      {{"-x", "a.mod"}, 2, "unknown option '-x'"},
      {{"--bogus=1", "a.mod"}, 2, "unknown option '--bogus'\n"},
      {{"--info=a.mod"}, 2, "option '--info' takes no value"},
      {{"--inf=a.mod"}, 2, "option '--inf' takes no value"},
      {{"a.mod", "--wav"}, 2, "option '--wav' needs a value"},
      {{"--seconds", "soon", "a.mod"}, 2, "--seconds"},
      {{"--wav", "x.wav", "a.mod", "b.mod"}, 2, "--wav x.wav is one file for several modules"},
      {{"--repeat", "-2", "a.mod"}, 2, "--repeat wants a count"},
      {{"--repeat", "1x", "a.mod"}, 2, "--repeat wants a count"},
      {{"--samplerate", "7999", "a.mod"}, 2, "--samplerate wants Hz from 8000 to 192000"},
      {{"--samplerate", "192001", "a.mod"}, 2, "--samplerate wants"},
      {{"--samplerate", "99999", "a.mod"}, 2, "--samplerate 99999: no exact filter"},
      {{"--native", "--samplerate", "44100", "--wav", "x.wav", "a.mod"}, 2, "without --samplerate"},
      {{"--mute", "0", "a.mod"}, 2, "--mute wants channels from 1 to 32"},
      {{"--mute", "1,33", "a.mod"}, 2, "--mute wants"},
      {{"--solo", "3-1", "a.mod"}, 2, "--solo wants"},
      {{"--solo", "1,", "a.mod"}, 2, "--solo wants"},
      {{"--start", "128", "a.mod"}, 2, "--start wants an order position from 0 to 127"},
      {{"--stdout", "--wav", "x.wav", "a.mod"}, 2, "name two outputs"},
      {{"--subsong", "0", "a.mod"}, 2, "--subsong wants a song from 1 to 128, or all"},
      {{"--start", "1", "--subsong", "2", "a.mod"}, 2, "--start goes without --subsong"},
      {{"--force", "--wav", "x.wav", "a.mod"}, 2, "--force goes with --wav MODULE..."},
      {{"--repeat", "-1", "--wav", "x.wav", "a.mod"}, 2, "needs --seconds"},
      {{"--native", "a.mod"}, 2, "--native goes with --wav"},
      {{"--loop", "--wav", "x.wav", "a.mod"}, 2, "--loop with --wav needs --seconds"},
      {{"--stereo", "101", "a.mod"}, 2, "--stereo wants a percentage from 0 to 100"},
      {{"--stereo", "", "a.mod"}, 2, "--stereo wants"},
      {{"--gain", "loud", "a.mod"}, 2, "--gain wants dB from -40 to 40"},
      {{"--gain", "41", "a.mod"}, 2, "--gain wants"},
  };
  for (const FlagCase& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = runModplay(c.args, folder.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  EXPECT_FALSE(fs::exists(folder.path() / "x.wav"));
  // The help fits an 80-column terminal.
  std::istringstream help(runModplay({"--help"}, folder.path()).out);
  for (std::string line; std::getline(help, line);) EXPECT_LE(line.size(), 80u) << line;
}

struct BadFileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* says;
};

std::vector<uint8_t> padded(std::string head, size_t offset, size_t size) {
  std::vector<uint8_t> b(size, 0);
  for (size_t i = 0; i < head.size(); ++i) b[offset + i] = uint8_t(head[i]);
  return b;
}

// Bytes from a fixed linear congruential sequence.
std::vector<uint8_t> randomBytes(size_t size) {
  std::vector<uint8_t> b(size);
  uint32_t x = 12345;
  for (uint8_t& byte : b) byte = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return b;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::string s = slurp(path);
  return {s.begin(), s.end()};
}

TEST(ModplayNotAModule, RefusedWithExitOneAndNoOutputsWhileTheRestStillLoads) {
  TempFolder folder;
  const std::vector<BadFileCase> cases = {
      {"empty.mod", {}, "not a module: 0 bytes"},
      {"readme.mod", padded("This is text, not music.\n", 0, 25), "not a module: 25 bytes"},
      {"song.xm.mod", padded("Extended Module: x", 0, 4000), "XM (FastTracker 2)"},
      {"song.s3m", padded("SCRM", 44, 4000), "S3M (Scream Tracker 3)"},
      {"song.it", padded("IMPM", 0, 4000), "IT (Impulse Tracker)"},
      {"sound.mod", padded(std::string("RIFF\x24\x10\0\0WAVEfmt ", 16), 0, 4000), "a WAV file"},
      {"noise.mod", randomBytes(8000), "not the 15-sample layout"},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write(c.name, c.bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--info", c.name},
          std::vector<std::string>{"--wav", "out.wav", "--trace", "out.txt", c.name},
          std::vector<std::string>{c.name}}) {
      Result r = runModplay(args, folder.path(), 10000);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(std::string("modplay: ") + c.name + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  EXPECT_FALSE(fs::exists(folder.path() / "out.wav"));
  EXPECT_FALSE(fs::exists(folder.path() / "out.txt"));
  // A plausible header without a signature: the loader's 15-sample layout.
  std::vector<uint8_t> old(1624, 0);
  old[470] = 1;  // one position
  folder.write("old.mod", old);
  Result r = runModplay({"--info", "old.mod"}, folder.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Layout:    15 samples"), std::string::npos) << r.out;
}

// A file that is no module is refused while the next one plays, to the end of the list.
TEST(ModplayNotAModule, TheNextFilePlays) {
  TempFolder folder;
  folder.write("song.mod", TestSong{});
  folder.write("noise.mod", randomBytes(8000));
  Result r = runModplay({"--wav", "out.wav", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> wav = readBytes(folder.path() / "out.wav");
  folder.write("sound.mod", wav);
  r = runModplay({"--seconds", "0.3", "sound.mod", "noise.mod", "song.mod"}, folder.path(), 20000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("modplay: sound.mod: not a module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("modplay: noise.mod: not a module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[3/3] song.mod"), std::string::npos) << r.err;
}

TEST(ModplayOutputs, AnEarlierFileSurvivesAFailedRun) {
  TempFolder folder;
  folder.write("song.mod", TestSong{});
  folder.write("nomod.txt", padded("hello", 0, 5));
  // An earlier WAV and an earlier trace, which outputs may replace once a run succeeds.
  const std::string earlierWav = std::string("RIFF\x5c\0\0\0WAVE", 12) + std::string(88, 'x');
  const std::string earlierTrace = "row 21 0 0 0\n" + std::string(87, 'x');
  const std::vector<std::vector<std::string>> runs = {
      {"--wav", "keep.wav", "--trace", "keep.txt", "missing.mod"},
      {"--wav", "keep.wav", "--trace", "keep.txt", "nomod.txt"},
      {"--wav", "keep.wav", "--trace", "/dev/full", "song.mod"},
      {"--wav", "/dev/full", "--trace", "keep.txt", "song.mod"},
      {"--trace", "keep.txt", "--wav", "no/such/folder/x.wav", "song.mod"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1] + " " + args[3] + " " + args[4]);
    folder.write("keep.wav", std::vector<uint8_t>(earlierWav.begin(), earlierWav.end()));
    folder.write("keep.txt", std::vector<uint8_t>(earlierTrace.begin(), earlierTrace.end()));
    Result r = runModplay(args, folder.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;  // one line
    EXPECT_EQ(slurp(folder.path() / "keep.wav"), earlierWav);
    EXPECT_EQ(slurp(folder.path() / "keep.txt"), earlierTrace);
  }
  for (const auto& entry : fs::directory_iterator(folder.path()))  // no temporary files left
    EXPECT_TRUE(entry.path().filename().string().find("keep") == 0 ||
                entry.path().extension() == ".mod" || entry.path().extension() == ".txt")
        << entry.path();
}

// An output naming a module, the other output, or an existing file of another kind is refused
// before anything plays: exit 2, one line, every file as it was.
TEST(ModplayOutputs, NeverWriteOverAModuleOrAFileOfAnotherKind) {
  TempFolder folder;
  folder.write("song.mod", TestSong{});
  folder.write("other.mod", TestSong{});
  folder.write("notes.txt", padded("my notes", 0, 8));
  fs::create_symlink("song.mod", folder.path() / "link.wav");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{"--wav", "song.mod", "song.mod"}, "is the module song.mod"},
           {{"--wav", "link.wav", "song.mod"}, "is the module song.mod"},
           {{"--wav", "./song.mod", "--native", "song.mod"}, "is the module song.mod"},
           {{"--wav", "notes.txt", "song.mod"}, "not a WAV file"},
           {{"--trace", "other.mod", "song.mod"}, "not a trace"},
           {{"--trace", "song.mod", "--wav", "x.wav", "song.mod"}, "is the module song.mod"},
           {{"--trace", "x.wav", "--wav", "x.wav", "song.mod"}, "the same file"},
       }) {
    SCOPED_TRACE(c.args[1]);
    std::string before = slurp(folder.path() / "song.mod");
    Result r = runModplay(c.args, folder.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(slurp(folder.path() / "song.mod"), before);
    EXPECT_FALSE(fs::exists(folder.path() / "x.wav"));
  }
  EXPECT_EQ(slurp(folder.path() / "notes.txt").substr(0, 8), "my notes");
  // A WAV may be replaced by a WAV.
  Result r = runModplay({"--wav", "out.wav", "--seconds", "0.1", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runModplay({"--wav", "out.wav", "--seconds", "0.2", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readWav(folder.path() / "out.wav").frames(), 9600u);
}

// Live with no audio device: the run fails, and an earlier trace keeps its place.
TEST(ModplayOutputs, AnEarlierTraceSurvivesALiveRunWithoutSound) {
  TempFolder folder;
  folder.write("song.mod", TestSong{});
  const std::string earlier = "row 1 0 0 0\n";
  folder.write("keep.txt", std::vector<uint8_t>(earlier.begin(), earlier.end()));
  audioDriver() = "no-such-driver";
  Result r = runModplay({"--trace", "keep.txt", "song.mod"}, folder.path());
  audioDriver() = "dummy";
  EXPECT_EQ(r.exitCode, 1);
  // Said once, before anything else (no file's header), with the way out.
  EXPECT_EQ(r.err.rfind("modplay: no audio device: ", 0), 0u) << r.err;
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  EXPECT_NE(r.err.find("(try --wav FILE)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(folder.path() / "keep.txt"), earlier);
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".keep"), std::string::npos) << entry.path();
}

// A signal ends a render as Ctrl-C does, with 128 + the signal: nothing is left under the output's
// name nor under a temporary one, and an earlier WAV keeps its place.
TEST(ModplayOutputs, ASignalEndsARenderWithItsStatusAndLeavesNoOutput) {
  TempFolder folder;
  folder.write("song.mod", TestSong{});
  const std::string earlier = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(32, 'x');
  auto temporary = [&] {  // the render has begun once its temporary file is there
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename().string().find(".out.wav.part-") == 0) return true;
    return false;
  };
  for (auto [signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
    SCOPED_TRACE(strsignal(signal));
    folder.write("out.wav", std::vector<uint8_t>(earlier.begin(), earlier.end()));
    Result r = runModplay({"--loop", "--seconds", "20000", "--wav", "out.wav", "song.mod"},
                          folder.path(), 60000, {temporary, signal});
    EXPECT_EQ(r.exitCode, status) << r.err;
    EXPECT_NE(r.err.find("interrupted; out.wav not written"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(folder.path() / "out.wav"), earlier);
    EXPECT_FALSE(temporary());
  }
}

TEST(ModplayOutputs, AWriteErrorStopsTheRenderAtOnce) {
  TempFolder folder;
  TestSong song;
  song.orders = {0, 1, 2, 3};  // 4 patterns: 256 rows
  folder.write("song.mod", song);
  // The trace goes to a pipe read here: how far it gets shows how far the render went.
  fs::path fifo = folder.path() / "trace.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string trace;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    trace = s.str();
  });
  Result r = runModplay({"--wav", "/dev/full", "--trace", "trace.fifo", "song.mod"}, folder.path());
  reader.join();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "modplay: /dev/full: No space left on device\n");
  EXPECT_LT(count(trace, "\nrow "), 64u) << "rows traced before the stop";
}

TEST(ModplayWav, EndsExactlyWhereTheSongComesBackAndTheInfoSaysSo) {
  TempFolder folder;
  TestSong song;
  song.cells = {{0, 0, 0, 0, 0, NoteC2, 1}};
  folder.write("song.mod", song);
  // 64 rows of 6 ticks; the 385th tick comes back to row 0.
  const uint64_t endCard = songFrameOfTick(64 * 6 + 1);
  const uint64_t end48k = hostFramesBefore48k(endCard);

  Result r = runModplay({"--wav", "song.wav", "--trace", "song.txt", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Wav wav = readWav(folder.path() / "song.wav");
  EXPECT_EQ(wav.rateHz, 48000u);
  EXPECT_EQ(wav.frames(), end48k);
  EXPECT_EQ(infoFrames("song.mod", folder.path()), end48k);
  // The first row at the first interrupt; its note, which the card starts at the restart phase
  // 5 interrupts later, begins the output.
  EXPECT_NE(slurp(folder.path() / "song.txt").find("\nrow 1 0 0 0\n"), std::string::npos);
  auto loud = std::find_if(wav.samples.begin(), wav.samples.end(),
                           [](int16_t s) { return std::abs(s) > 1000; });
  ASSERT_NE(loud, wav.samples.end());
  double firstSoundMs = double(loud - wav.samples.begin()) / 2 / 48.0;
  EXPECT_LT(firstSoundMs, 2.0);  // the card's ramp up from its quietest level: 1.9 ms at most

  r = runModplay({"--wav", "native.wav", "--native", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Wav native = readWav(folder.path() / "native.wav");
  EXPECT_EQ(native.rateHz, 19293u);  // 617,400 / 32 = 19,293.75
  EXPECT_EQ(native.frames(), endCard);

  r = runModplay({"--wav", "half.wav", "--seconds", "0.5", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readWav(folder.path() / "half.wav").frames(), 24000u);

  r = runModplay({"--wav", "loop.wav", "--loop", "--seconds", "20", "song.mod"}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readWav(folder.path() / "loop.wav").frames(), 20u * 48000);
}

// The whole song of kelvado.mod and of each fetched 4-, 6- and 8-channel module: as many frames
// as --info gives.
class ModplayWavOfEachModule : public ModuleCase {};

TEST_P(ModplayWavOfEachModule, RendersTheLengthInfoGives) {
  TempFolder folder;
  uint64_t frames = infoFrames(module(), folder.path());
  EXPECT_GT(frames, 48000u);
  Result r = runModplay({"--wav", "out.wav", module().string()}, folder.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readWav(folder.path() / "out.wav").frames(), frames);
}

INSTANTIATE_TEST_SUITE_P(ModuleRuns, ModplayWavOfEachModule,
                         testing::ValuesIn(moduleCases(true, has31Samples)), moduleCaseName);

TEST(ModplayInfo, LayoutSongAndSamples) {
  TempFolder folder;
  TestSong song;
  song.orders = {0, 1, 1};
  song.restart = 1;
  song.signature = "6CHN";
  song.channels = 6;
  folder.write("six.mod", song);
  folder.write("four.mod", TestSong{});
  Result r = runModplay({"--info", "six.mod", "nothing.mod", "four.mod"}, folder.path());
  EXPECT_EQ(r.exitCode, 1);  // one file was missing
  EXPECT_NE(r.err.find("modplay: nothing.mod: "), std::string::npos) << r.err;
  for (const char* line : {"File:      six.mod\n", "Title:     test song\n", "Layout:    6CHN\n",
                           "Channels:  6\n", "Song:      3 positions, restart at 1\n",
                           "Patterns:  2\n", "Duration:  0:23.040 (1105943 frames",
                           "File:      four.mod\n", "Layout:    M.K.\n", "Channels:  4\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Sample 1: 1000 words looped whole, finetune 0, volume 64; sample 2 empty.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +1  square +2000 +0 +2000 +\+0  64\n)")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +2  +0 +0 +0 +\+0   0\n)"))) << r.out;
}

}  // namespace
}  // namespace kv::test
