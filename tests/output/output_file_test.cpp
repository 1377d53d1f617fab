// Recordings are written under a temporary name and put in place only when complete; failed
// writes are recorded with the file's name, never thrown, and never replace an earlier file.
#include "output/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <stdexcept>

#include "app/trace.h"
#include "output/png_writer.h"
#include "output/wav_writer.h"
#include "support/host_files.h"

namespace kv {
namespace {

using test::listing;
using test::scratchFolder;
using test::slurp;
using test::spit;

// The three writers the programs use, behind one shape: make, write some, finish or discard.
struct Writer {
  const char* name;
  std::function<std::string(const std::filesystem::path&, bool finish)>
      run;  // returns finish()'s error
};

const Writer Writers[] = {
    {"wav",
     [](const std::filesystem::path& path, bool finish) {
       WavWriter wav(path);
       std::vector<int16_t> sound(2 * 48000, 1000);
       for (int i = 0; i < 4; ++i) wav.write(sound.data(), 48000);
       if (!finish) {
         wav.discard();
         return std::string();
       }
       std::string error = wav.finish();
       EXPECT_EQ(error, wav.error());
       EXPECT_EQ(!error.empty(), wav.failed());
       return error;
     }},
    {"trace",
     [](const std::filesystem::path& path, bool finish) {
       TraceWriter trace(path.string());
       for (int i = 0; i < 100000; ++i) trace.access(IoAccess::Write8, 0x323, i & 0xFF);
       if (!finish) {
         trace.discard();
         return std::string();
       }
       return trace.finish();
     }},
    {"png",
     [](const std::filesystem::path& path, bool finish) {
       std::vector<uint8_t> pixels(320 * 200, 7), palette(768, 20);
       if (!finish) return std::string();
       std::string error;
       writeIndexedPng(path.string(), 320, 200, pixels.data(), palette.data(), &error);
       return error;
     }},
};

TEST(OutputFile, AppearsUnderItsNameOnlyWhenCompleteAndLeavesNothingElse) {
  for (const Writer& w : Writers) {
    std::filesystem::path dir = scratchFolder(std::string("complete_") + w.name);
    EXPECT_EQ(w.run(dir / "out", true), "") << w.name;
    EXPECT_EQ(listing(dir), "out") << w.name;
    EXPECT_GT(std::filesystem::file_size(dir / "out"), 100u) << w.name;
  }
}

TEST(OutputFile, WhileWritingOnlyAHiddenTemporaryNameExists) {
  std::filesystem::path dir = scratchFolder("temporary");
  spit(dir / "out.wav", "earlier");
  {
    WavWriter wav(dir / "out.wav");
    int16_t frame[2] = {1, 2};
    wav.write(frame, 1);
    std::string names = listing(dir);
    EXPECT_EQ(names.substr(0, 9), ".out.wav.") << names;
    EXPECT_EQ(slurp(dir / "out.wav"), "earlier");
    EXPECT_EQ(wav.finish(), "");
  }
  EXPECT_EQ(listing(dir), "out.wav");
  EXPECT_EQ(slurp(dir / "out.wav").substr(0, 4), "RIFF");
}

// Room set aside for a longer recording than was written is given back when it ends: the file
// holds no more blocks than its bytes need (fallocate keeps the size, so only the blocks tell).
TEST(OutputFile, RoomSetAsideAndNotUsedIsGivenBack) {
  std::filesystem::path dir = scratchFolder("reserve");
  WavWriter wav(dir / "out.wav");
  wav.reserve(48000 * 60);  // a minute, about 11 MB
  int16_t frame[2] = {1, 2};
  wav.write(frame, 1);
  EXPECT_EQ(wav.finish(), "");
  struct stat written {};
  ASSERT_EQ(stat((dir / "out.wav").c_str(), &written), 0);
  EXPECT_EQ(written.st_size, 48);
  EXPECT_LE(written.st_blocks * 512, 64 * 1024);
}

TEST(OutputFile, ADiscardedRecordingLeavesTheEarlierFile) {
  for (const Writer& w : Writers) {
    if (std::string(w.name) == "png") continue;  // a picture is written in one go
    std::filesystem::path dir = scratchFolder(std::string("discard_") + w.name);
    spit(dir / "out", "earlier");
    w.run(dir / "out", false);
    EXPECT_EQ(listing(dir), "out") << w.name;
    EXPECT_EQ(slurp(dir / "out"), "earlier") << w.name;
  }
}

// /dev/full takes the file but refuses every byte: the error names it, the run is not thrown.
TEST(OutputFile, AFullDeviceIsAnErrorNamingTheFile) {
  for (const Writer& w : Writers)
    EXPECT_EQ(w.run("/dev/full", true), "/dev/full: No space left on device") << w.name;
}

TEST(OutputFile, AFolderThatCannotBeWrittenIsRefusedAtOnce) {
  std::filesystem::path dir = test::unwritableFolder("unwritable");
  for (const Writer& w : Writers) {
    std::filesystem::path path = dir / "out";
    try {
      std::string error = w.run(path, true);
      EXPECT_EQ(error, path.string() + ": Permission denied") << w.name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), path.string() + ": Permission denied") << w.name;
    }
  }
}

TEST(OutputFile, ANameThatIsAFolderIsRefusedAndTheFolderStays) {
  std::filesystem::path dir = scratchFolder("isfolder");
  std::filesystem::create_directories(dir / "out");
  for (const Writer& w : Writers) {
    try {
      EXPECT_NE(w.run(dir / "out", true), "") << w.name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find((dir / "out").string()), std::string::npos) << w.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out")) << w.name;
    EXPECT_EQ(listing(dir), "out") << w.name;
  }
}

// Through a link, the file it names is replaced and the link stays a link.
TEST(OutputFile, ALinkKeepsPointingAtTheNewFile) {
  std::filesystem::path dir = scratchFolder("link");
  spit(dir / "target.wav", "earlier");
  std::filesystem::create_symlink("target.wav", dir / "link.wav");
  EXPECT_EQ(Writers[0].run(dir / "link.wav", true), "");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
  EXPECT_EQ(slurp(dir / "target.wav").substr(0, 4), "RIFF");
}

// A temporary file still open when a fatal signal comes is removed by the signal's handler.
TEST(OutputFile, TemporaryFilesCanBeRemovedFromASignalHandler) {
  std::filesystem::path dir = scratchFolder("signal");
  OutputFile file(dir / "out");
  file.write("abc", 3);
  EXPECT_NE(listing(dir), "");
  removeTemporaryOutputs();
  EXPECT_EQ(listing(dir), "");
}

// A temporary name says which process owns it; nothing else is taken for one.
TEST(TemporaryNames, TheOwnerIsReadOnlyFromTheWholePattern) {
  const struct {
    const char* name;
    int owner;
  } cases[] = {
      {".out.wav.part-1234-abc123", 1234},
      {".out.part-77-a1b2c3.mp4", 77},
      {"kelvado-video.part-5-zzzzzz", 5},
      {"out.wav.part-1234-abc123", 0},          // not hidden: not one of ours
      {".part-1234-abc123", 0},                 // no name before the mark
      {".out.wav.part-1234-abc12", 0},          // five letters
      {".out.wav.part-1234-abc1234", 0},        // seven
      {".out.wav.part-1234-ABC123", 0},         // capitals
      {".out.wav.part-0-abc123", 0},            // no process 0
      {".out.wav.part--abc123", 0},             // no pid
      {".out.wav.part-12a-abc123", 0},          // not a number
      {".out.wav.part-99999999999-abc123", 0},  // too big for a pid
      {".out.part-1-abc123.", 0},               // an empty extension
      {".bashrc", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(temporaryOwner(c.name), c.owner) << c.name;

  std::filesystem::path dir = scratchFolder("names");
  int fd = -1;
  std::filesystem::path file = makeTemporary(dir, ".out", ".mp4", &fd);
  ASSERT_GE(fd, 0);
  close(fd);
  std::filesystem::path folder = makeTemporary(dir, "kelvado-video", "", nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(file.extension(), ".mp4");
  EXPECT_EQ(temporaryOwner(file.filename().string()), getpid());
  EXPECT_EQ(temporaryOwner(folder.filename().string()), getpid());
}

// Leftovers of ended processes go when a recording starts in their folder, files and folders
// alike; those of a running process, and names that only look alike, stay.
TEST(TemporaryNames, LeftoversOfEndedProcessesAreRemovedWhenARecordingStarts) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), live = std::to_string(getppid());
  std::filesystem::path dir = scratchFolder("leftovers");
  spit(dir / (".a.wav.part-" + dead + "-abc123"), "part");
  std::filesystem::create_directories(dir / ("kelvado-video.part-" + dead + "-abc123") / "inner");
  spit(dir / ("kelvado-video.part-" + dead + "-abc123") / "inner" / "frames.mkv", "part");
  spit(dir / (".b.wav.part-" + live + "-abc123"), "in use");
  spit(dir / ("notes.part-" + dead + "-abc123"), "the user's");
  const std::string stays =
      ".b.wav.part-" + live + "-abc123 notes.part-" + dead + "-abc123 out.wav";
  {
    WavWriter wav(dir / "out.wav");
    EXPECT_EQ(wav.finish(), "");
  }
  EXPECT_EQ(listing(dir), stays);
}

// A second interrupt ends the run from its handler: the helpers are stopped and the registered
// files and folders removed there.
TEST(TemporaryNames, ASignalHandlerStopsTheHelpersAndRemovesRegisteredFolders) {
  std::filesystem::path dir = scratchFolder("helpers");
  std::filesystem::path folder = makeTemporary(dir, "kelvado-video", "", nullptr);
  registerTemporary(folder, true);
  registerTemporary(folder / "frames.mkv");
  spit(folder / "frames.mkv", "frames");
  pid_t helper = fork();
  if (helper == 0) {
    setpgid(0, 0);
    pause();
    _exit(0);
  }
  setpgid(helper, helper);
  registerHelper(helper);
  removeTemporaryOutputs();
  int status = 0;
  waitpid(helper, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(listing(dir), "");
  forgetHelper(helper);
  forgetTemporary(folder / "frames.mkv");
  forgetTemporary(folder);
}

}  // namespace
}  // namespace kv
