// Runs the kelvado program as a user would, as a separate process, and checks what it leaves:
// exit code, terminal output, captured frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/run_files.h"

namespace {

namespace fs = std::filesystem;
using kv::test::scratch;
using kv::test::slurp;
using kv::test::writeTooBigModule;

struct Result {
  int exitCode;
  std::string out, err;
};

// Runs `kelvado args` in `folder` with `keys` on standard input.
Result kelvado(const std::string& keys, const std::string& args, const fs::path& folder,
               const std::string& env = "") {
  fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  std::string command = "cd '" + folder.string() + "' && printf '" + keys + "' | " + env + " '" +
                        KV_BINARY_DIR "/kelvado' " + args + " >'" + out.string() + "' 2>'" +
                        err.string() + "'";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// Output to a pipe or file uses one line ending throughout: the DOS CR LF becomes LF.
const std::string Question = "Do you have a gus? [Y/N] \n";

TEST(Kelvado, SilentShowForSevenHundredFramesThenTheEndScreen) {
  fs::path dir = scratch("silent");
  Result r = kelvado("n", "--headless --frames 700", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, Question.size()), Question);
  // Plain text when standard output is not a terminal: ten rows, a blank one, nothing more.
  std::string screen = r.out.substr(Question.size());
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 11);
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// A kelvado.mod in the current folder that the loader cannot load (here one too big for the
// PC's memory): the intro ends at once, without graphics, and says why after the end screen.
TEST(Kelvado, YesWithoutTheModuleEndsAtOnceWithoutGraphics) {
  fs::path dir = scratch("nomodule");
  writeTooBigModule(dir / "kelvado.mod");
  Result r = kelvado("y2", "--headless --capture frames", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Select GUS-port\n1...210h\n"), std::string::npos);
  EXPECT_NE(r.out.find("8...280h\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "frames"));
  EXPECT_EQ(r.err, "kelvado: no music: " + (dir / "kelvado.mod").string() +
                       " does not fit in the PC's 640 KB of memory\n");
}

TEST(Kelvado, CapturesEachFrameDrawn) {
  fs::path dir = scratch("capture");
  Result r = kelvado("n", "--headless --frames 5 --capture frames", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (int n = 1; n <= 5; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", n);
    EXPECT_TRUE(fs::exists(dir / "frames" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "frames" / "frame-000006.png"));
}

TEST(Kelvado, WithoutADisplayItNamesHeadless) {
  fs::path dir = scratch("nodisplay");
  Result r = kelvado("n", "", dir, "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Kelvado, BadOptionsAreRefused) {
  fs::path dir = scratch("options");
  for (std::string args :
       {"--frames", "--frames 0", "--frames x", "--scale 99", "--bogus", "extra"}) {
    Result r = kelvado("n", "--headless " + args, dir);
    EXPECT_EQ(r.exitCode, 2) << args;
    EXPECT_NE(r.err.find("kelvado: "), std::string::npos) << args;
  }
  Result help = kelvado("", "--help", dir);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
}

}  // namespace

namespace {

TEST(Kelvado, VideoNeedsFfmpegAndOtherwiseHoldsFramesAndSound) {
  fs::path dir = scratch("video");
  Result missing =
      kelvado("n", "--headless --frames 5 --video out.mp4", dir, "env PATH=/nonexistent");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("ffmpeg"), std::string::npos) << missing.err;
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  Result r = kelvado("n", "--headless --frames 140 --video out.mp4", dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string probe = "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                      (dir / "out.mp4").string() + "' > '" + (dir / "probe.txt").string() + "'";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  EXPECT_EQ(slurp(dir / "probe.txt"), "video\naudio\n");
}

}  // namespace

namespace {

// With a yes the module plays; headless runs render it in lockstep with the frames, so two runs
// write the same sound.
TEST(Kelvado, HeadlessMusicIsTheSameEveryRun) {
  fs::path dir = scratch("music");
  fs::copy_file(fs::path(KV_SOURCE_DIR) / "kelvado.mod", dir / "kelvado.mod");
  Result a = kelvado("y2", "--headless --frames 280 --wav a.wav", dir);
  Result b = kelvado("y2", "--headless --frames 280 --wav b.wav", dir);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  std::string first = slurp(dir / "a.wav"), second = slurp(dir / "b.wav");
  EXPECT_EQ(first.size(), 44u + 4 * 48000 * 4);  // 280 frames at 70 a second: 4 s of 48 kHz
  EXPECT_TRUE(first == second);
  size_t loud = 0;
  for (size_t i = 44; i + 1 < first.size(); i += 2) {
    int16_t v = static_cast<int16_t>(static_cast<uint8_t>(first[i]) |
                                     static_cast<uint8_t>(first[i + 1]) << 8);
    if (v > 1000 || v < -1000) ++loud;
  }
  EXPECT_GT(loud, 10000u);
}

}  // namespace
