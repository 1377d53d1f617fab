// kelvado as a product, run as a separate process: failed writes, the music from any folder, an
// installed copy, options and environment, closed output, and --video stopped by Ctrl-C.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_files.h"

namespace {

namespace fs = std::filesystem;
using kv::test::scratch;
using kv::test::slurp;

const std::string Kelvado = KV_BINARY_DIR "/kelvado";
const std::string EndScreenCorner = "\xE2\x94\x94";  // └, the end screen's last row

using kv::test::listing;

struct Result {
  int exitCode;
  std::string out, err;
};

// Runs `command` (a shell line that runs kelvado) in `folder` with `keys` on standard input.
Result run(const std::string& keys, const std::string& command, const fs::path& folder) {
  fs::path out = folder / "..stdout", err = folder / "..stderr";
  std::string line = "cd '" + folder.string() + "' && printf '" + keys + "' | " + command + " >'" +
                     out.string() + "' 2>'" + err.string() + "'";
  int status = std::system(line.c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}
Result kelvado(const std::string& keys, const std::string& args, const fs::path& folder) {
  return run(keys, "'" + Kelvado + "' " + args, folder);
}

// A folder in which no file can be made (for root, one of the kernel's).
fs::path unwritableFolder(const std::string& name) {
  if (geteuid() == 0) return "/sys";
  fs::path dir = scratch(name);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  return dir;
}

// Every failed write ends the run with one line naming the file and the error, and exit 1;
// a write that fails during the show ends it, with the end screen. Nothing is left under the
// final name, and an earlier file keeps its place.
TEST(KelvadoWrites, AFailedWriteIsOneLineAndExit1AndLeavesEarlierFilesAlone) {
  fs::path bad = unwritableFolder("host_writes_unwritable");
  struct Case {
    const char* name;
    std::string args;
    std::string error;
    bool duringShow;    // else refused before the program starts
    std::string limit;  // a shell prefix (ulimit -f counts 512-byte blocks in sh)
  };
  const Case cases[] = {
      {"--wav on a full device", "--wav /dev/full", "kelvado: /dev/full: No space left on device\n",
       true, ""},
      {"--trace on a full device", "--trace /dev/full",
       "kelvado: /dev/full: No space left on device\n", true, ""},
      {"--capture into a device", "--capture /dev/full", "kelvado: /dev/full: Not a directory\n",
       false, ""},
      {"--wav in an unwritable folder", "--wav " + (bad / "out.wav").string(),
       "kelvado: " + (bad / "out.wav").string() + ": Permission denied\n", false, ""},
      {"--trace in an unwritable folder", "--trace " + (bad / "t.txt").string(),
       "kelvado: " + (bad / "t.txt").string() + ": Permission denied\n", false, ""},
      {"--wav past the file size limit", "--wav keep.wav", "kelvado: keep.wav: File too large\n",
       true, "ulimit -f 200;"},
      {"--trace past the file size limit", "--trace keep.txt",
       "kelvado: keep.txt: File too large\n", true, "ulimit -f 200;"},
      {"--capture past the file size limit", "--capture frames", ".png: File too large\n", true,
       "ulimit -f 16;"},
  };
  for (const Case& c : cases) {
    fs::path dir = scratch("host_writes");
    std::ofstream(dir / "keep.wav") << "earlier";
    std::ofstream(dir / "keep.txt") << "earlier";
    Result r =
        run("y2", "(" + c.limit + " exec '" + Kelvado + "' --headless --frames 700 " + c.args + ")",
            dir);
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.error.size())), c.error)
        << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.find(EndScreenCorner) != std::string::npos, c.duringShow) << c.name;
    EXPECT_EQ(slurp(dir / "keep.wav"), "earlier") << c.name;
    EXPECT_EQ(slurp(dir / "keep.txt"), "earlier") << c.name;
    std::string names = listing(dir);
    EXPECT_TRUE(names == "keep.txt keep.wav" || names == "frames keep.txt keep.wav")
        << c.name << ": " << names;
    if (fs::exists(dir / "frames")) {
      for (const auto& f : fs::directory_iterator(dir / "frames"))
        EXPECT_EQ(f.path().filename().string()[0], 'f') << c.name << ": " << f.path();
    }
  }
}

// One failed recording drops the run's other recordings: no half-made file replaces an earlier.
TEST(KelvadoWrites, TheOtherRecordingsOfAFailedRunAreDropped) {
  fs::path dir = scratch("host_drop");
  std::ofstream(dir / "keep.wav") << "earlier";
  Result r = kelvado("y2", "--headless --frames 700 --wav keep.wav --trace /dev/full", dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kelvado: /dev/full: No space left on device\n");
  EXPECT_EQ(slurp(dir / "keep.wav"), "earlier");
  EXPECT_EQ(listing(dir), "keep.wav");
}

// The music is found from any folder; a kelvado.mod here that is no module is passed over for the
// installed copy, in one line; after a yes, music that did not load is one line on standard error
// after the end screen; nothing is said of that without a card.
TEST(KelvadoMusic, FoundFromAnyFolderOrSaidWhyNot) {
  struct Case {
    const char* name;
    const char* keys;
    std::string setUp;  // shell commands run in the folder first
    std::string error;
    bool music;
  };
  // An 8-channel module whose order table names pattern 255: 256 patterns of 2 KB.
  std::string tooBig =
      "head -c 950 /dev/zero > kelvado.mod; printf '\\001\\000\\377' >> kelvado.mod; "
      "head -c 127 /dev/zero >> kelvado.mod; printf 8CHN >> kelvado.mod; "
      "head -c 600000 /dev/zero >> kelvado.mod";
  const Case cases[] = {
      {"no module here: the installed or source copy plays", "y2", "", "", true},
      {"the folder's own copy", "y2", "cp '" KV_SOURCE_DIR "/kelvado.mod' .", "", true},
      {"a folder by that name", "y2", "mkdir kelvado.mod",
       "kelvado: kelvado.mod here is not a file; playing the installed one\n", true},
      {"a text file by that name", "y2", "echo music > kelvado.mod",
       "kelvado: kelvado.mod here is not a module; playing the installed one\n", true},
      {"too big for the PC's memory", "y2", tooBig,
       "kelvado: no music: DIR/kelvado.mod does not fit in the PC's 640 KB of memory\n", false},
      {"a broken module, no card asked for", "n", "mkdir kelvado.mod",
       "kelvado: kelvado.mod here is not a file; playing the installed one\n", false},
  };
  for (const Case& c : cases) {
    fs::path dir = scratch("host_music");
    ASSERT_EQ(std::system(
                  ("cd '" + dir.string() + "' && " + (c.setUp.empty() ? "true" : c.setUp)).c_str()),
              0);
    Result r = kelvado(c.keys, "--headless --frames 140 --wav out.wav", dir);
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    std::string error = c.error;
    if (size_t at = error.find("DIR"); at != std::string::npos) error.replace(at, 3, dir.string());
    EXPECT_EQ(r.err, error) << c.name;
    std::string wav = slurp(dir / "out.wav");
    size_t loud = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2)
      if (std::abs(int16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8)) > 1000) ++loud;
    EXPECT_EQ(loud > 1000, c.music) << c.name;
  }
}

// cmake --install puts the programs, the music and the man pages under a prefix; the installed
// kelvado finds its music from any folder.
TEST(KelvadoInstall, AnInstalledCopyRunsFromAnyFolder) {
  fs::path prefix = scratch("host_prefix"), home = scratch("host_home");
  std::string install =
      "cmake --install '" KV_BINARY_DIR "' --prefix '" + prefix.string() + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  for (const char* file : {"bin/kelvado", "bin/modplay", "share/kelvado/kelvado.mod",
                           "share/man/man6/kelvado.6", "share/man/man1/modplay.1"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  Result r =
      run("y2", "'" + (prefix / "bin/kelvado").string() + "' --headless --frames 140 --wav w.wav",
          home);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(fs::file_size(home / "w.wav"), 44u + 2 * 48000 * 4 - 1);
}

TEST(KelvadoOptions, ShortOptionsUnknownOptionsAndUltrasnd) {
  fs::path dir = scratch("host_options");
  struct Case {
    std::string command;
    int exitCode;
    std::string out, err;  // a part of each
  };
  const std::string k = "'" + Kelvado + "'";
  const Case cases[] = {
      {k + " -h", 0, "Usage: kelvado", ""},
      {k + " -V", 0, "kelvado 1.", ""},
      {k + " -x", 2, "", "kelvado: unknown option: -x\n"},
      {k + " --bogus", 2, "", "kelvado: unknown option: --bogus\n"},
      {k + " --frames", 2, "", "kelvado: option needs a value: --frames\n"},
      {k + " --video-quality huge", 2, "", "--video-quality is fast, good or best"},
      {k + " --video-scale 9", 2, "", "--video-scale must be 1 to 8"},
      {"ULTRASND=2A0,1,1,5,5 " + k + " --headless --frames 1", 0, "",
       "kelvado: ULTRASND names port 2A0h, which the port menu cannot select; the card stays at "
       "220h\n"},
      {"ULTRASND=junk " + k + " --headless --frames 1", 0, "",
       "kelvado: ULTRASND=junk is not of the form PORT,DMA,DMA,IRQ,IRQ (such as 220,1,1,5,5); the "
       "card stays at 220h\n"},
      {"ULTRASND=240,1,1,5,5 " + k + " --headless --frames 1", 0, "", ""},
  };
  for (const Case& c : cases) {
    Result r = run("n", c.command, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.command << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.command;
    if (c.err.empty())
      EXPECT_EQ(r.err, "") << c.command;
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.command << ": " << r.err;
  }
}

// ULTRASND=2A0 keeps the card at 220h, so the usual answer (2) still gives music.
TEST(KelvadoOptions, AWarnedUltrasndLeavesTheCardWhereTheMenuFindsIt) {
  fs::path dir = scratch("host_ultrasnd");
  Result r =
      run("y2", "ULTRASND=2A0,1,1,5,5 '" + Kelvado + "' --headless --frames 140 --wav w.wav", dir);
  EXPECT_EQ(r.exitCode, 0);
  std::string wav = slurp(dir / "w.wav");
  size_t loud = 0;
  for (size_t i = 44; i + 1 < wav.size(); i += 2)
    if (std::abs(int16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8)) > 1000) ++loud;
  EXPECT_GT(loud, 1000u);
}

// The window's size is limited to the display, with a note (SDL's dummy display: 1024x768).
TEST(KelvadoOptions, ScaleIsLimitedToTheDisplay) {
  fs::path dir = scratch("host_scale");
  Result r = run(
      "n", "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + Kelvado + "' --scale 16 --frames 2",
      dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("kelvado: --scale 16 does not fit the display"), std::string::npos) << r.err;
}

// Standard output closed, or a pipe nobody reads: no crash, one line, exit 1.
TEST(KelvadoOutput, ClosedOrBrokenStandardOutputIsReported) {
  fs::path dir = scratch("host_stdout");
  std::string k = "'" + Kelvado + "' --headless --frames 5";
  std::string closed =
      "cd '" + dir.string() + "' && printf n | " + k + " >&- 2>err.txt; echo $? > rc.txt";
  ASSERT_EQ(std::system(closed.c_str()), 0);
  EXPECT_EQ(slurp(dir / "rc.txt"), "1\n");
  EXPECT_EQ(slurp(dir / "err.txt"), "kelvado: standard output: Bad file descriptor\n");
  std::string broken = "cd '" + dir.string() + "' && (printf n | " + k +
                       " 2>err.txt; echo $? > rc.txt) | (exec 0<&-)";
  ASSERT_EQ(std::system(broken.c_str()), 0);
  EXPECT_EQ(slurp(dir / "rc.txt"), "1\n");
  EXPECT_EQ(slurp(dir / "err.txt"), "kelvado: standard output: Broken pipe\n");
}

TEST(KelvadoOutput, PipedOutputUsesOneLineEnding) {
  fs::path dir = scratch("host_lines");
  Result r = kelvado("y1", "--headless --frames 5", dir);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("8...280h\n"), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// --video: Ctrl-C in the terminal reaches the whole foreground process group. kelvado ends the
// show and still finishes a playable file up to that moment; no temporary folder is left.
TEST(KelvadoVideo, CtrlCPartWayLeavesAPlayableFileAndNoTemporaryFolder) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  fs::path dir = scratch("host_video"), tmp = scratch("host_video_tmp");
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // a foreground job of its own, as a shell makes it
    chdir(dir.c_str());
    setenv("TMPDIR", tmp.c_str(), 1);
    int in[2];
    if (pipe(in) != 0 || write(in[1], "n", 1) != 1) _exit(125);
    close(in[1]);
    dup2(in[0], 0);
    freopen("stderr.txt", "w", stderr);
    freopen("/dev/null", "w", stdout);
    execl(Kelvado.c_str(), "kelvado", "--headless", "--video", "out.mp4",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);
  // Ctrl-C once two seconds of sound are recorded (the sound file grows in the temporary folder).
  auto recorded = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".sound.wav") &&
          it->file_size(ec) > 44 + 2 * 48000 * 4)
        return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!recorded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(recorded()) << "no two seconds of sound recorded in 120 s";
  kill(-child, SIGINT);  // what Ctrl-C in the terminal does
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130) << slurp(dir / "stderr.txt");
  EXPECT_EQ(listing(dir), "out.mp4 stderr.txt");
  EXPECT_EQ(listing(tmp), "");
  std::string probe =
      "ffprobe -v error -show_entries stream=codec_type,sample_aspect_ratio,display_aspect_ratio "
      "-show_entries format=duration -of default=nw=1 '" +
      (dir / "out.mp4").string() + "' > '" + (dir / "probe.txt").string() + "'";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  std::string info = slurp(dir / "probe.txt");
  EXPECT_NE(info.find("codec_type=video"), std::string::npos) << info;
  EXPECT_NE(info.find("codec_type=audio"), std::string::npos) << info;
  EXPECT_NE(info.find("display_aspect_ratio=4:3"), std::string::npos) << info;
  size_t at = info.find("duration=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stod(info.substr(at + 9)), 1.0) << info;
}

TEST(KelvadoVideo, NothingIsLeftBehindWhenTheVideoCannotBeMade) {
  fs::path dir = scratch("host_video_fail"), tmp = scratch("host_video_fail_tmp");
  fs::path bad = unwritableFolder("video_unwritable");
  struct Case {
    const char* name;
    std::string command;
    bool brokenModule = false;  // the show ends before its first frame
  };
  const std::string k = "TMPDIR='" + tmp.string() + "' ";
  const Case cases[] = {
      {"no ffmpeg",
       k + "PATH=/nonexistent '" + Kelvado + "' --headless --frames 5 --video out.mp4"},
      {"an unwritable folder",
       k + "'" + Kelvado + "' --headless --frames 5 --video " + (bad / "o.mp4").string()},
      {"no frames drawn", k + "'" + Kelvado + "' --headless --video out.mp4", true},
      {"another recording failed",
       k + "'" + Kelvado + "' --headless --frames 5 --video out.mp4 --wav /dev/full"},
  };
  for (const Case& c : cases) {
    if (c.command.find("PATH=") == std::string::npos &&
        std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
      continue;
    if (c.brokenModule) kv::test::writeTooBigModule(dir / "kelvado.mod");
    Result r = run(c.brokenModule ? "y2" : "n", c.command, dir);
    if (c.brokenModule) fs::remove(dir / "kelvado.mod");
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err, "") << c.name;
    EXPECT_EQ(listing(tmp), "") << c.name;
    EXPECT_EQ(listing(dir), "") << c.name;
  }
}

}  // namespace
