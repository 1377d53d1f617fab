// Recordings after a hard stop: what a run killed outright leaves (the video's temporary folder,
// the temporary files beside the outputs) is removed by the next run, and a second Ctrl-C while
// the video is being finished ends the run at once, leaving nothing under the final name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

using kv::test::listing;

// Waits up to `seconds` for `done`, looking every 10 ms.
bool waitFor(const std::function<bool()>& done, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent to reap it).
bool ended(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  return stat.empty() || (at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'Z');
}

// The processes whose command line names `path` (the helpers a run started there).
int processesNaming(const std::string& path) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = slurp(entry.path() / "cmdline");
    if (command.find(path) != std::string::npos && !ended(std::stoi(name))) ++found;
  }
  return found;
}

// Starts kelvado in `folder` with "n" on standard input and `env` added (NAME=value each), as a
// foreground job of its own; its standard output and error go to files in `logs`.
pid_t startKelvado(const std::vector<std::string>& args, const fs::path& folder,
                   const std::vector<std::string>& env, const fs::path& logs) {
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (chdir(folder.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int in[2];
    if (pipe(in) != 0 || write(in[1], "n", 1) != 1) _exit(125);
    close(in[1]);
    dup2(in[0], 0);
    if (!freopen((logs / "stdout.txt").c_str(), "w", stdout) ||
        !freopen((logs / "stderr.txt").c_str(), "w", stderr))
      _exit(124);
    std::vector<char*> argv{const_cast<char*>("kelvado")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(Kelvado.c_str(), argv.data());
    _exit(127);
  }
  setpgid(child, child);
  return child;
}

std::string ffmpegPath() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((fs::path(folder) / "ffmpeg").c_str(), X_OK) == 0)
      return fs::path(folder) / "ffmpeg";
  return "";
}

// SIGKILL while a video, a WAV, a trace and frame pictures are being written leaves their
// temporary files and folder; the next run writing there removes them, and keeps a temporary
// file whose process still runs (here this test's).
TEST(RecordingLeftovers, WhatAKilledRunLeftIsRemovedByTheNextRun) {
  if (ffmpegPath().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path dir = scratch("leftover"), tmp = scratch("leftover_tmp");
  fs::path logs = scratch("leftover_logs");
  fs::create_directory(dir / "frames");
  const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
  const std::vector<std::string> outputs = {"--video", "out.mp4", "--wav",     "out.wav",
                                            "--trace", "out.txt", "--capture", "frames"};

  std::vector<std::string> args = {"--headless"};
  args.insert(args.end(), outputs.begin(), outputs.end());
  pid_t killed = startKelvado(args, dir, env, logs);
  // Killed once the video's encoder has frames and the WAV's temporary file is there.
  auto recording = [&] {
    bool frames = false, wav = false;
    for (const auto& e : fs::directory_iterator(tmp))
      frames = frames || fs::exists(e.path() / "frames.mkv");
    for (const auto& e : fs::directory_iterator(dir))
      wav = wav || e.path().filename().string().starts_with(".out.wav.part-");
    return frames && wav;
  };
  bool started = waitFor(recording, 60);
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  ASSERT_TRUE(started) << slurp(logs / "stderr.txt");
  // The encoder, left without its input, ends by itself.
  ASSERT_TRUE(waitFor([&] { return processesNaming(tmp.string()) == 0; }, 60));

  const std::string mark = ".part-" + std::to_string(killed) + "-";
  EXPECT_NE(listing(tmp).find("kelvado-video" + mark), std::string::npos) << listing(tmp);
  EXPECT_NE(listing(dir).find(".out.wav" + mark), std::string::npos) << listing(dir);
  EXPECT_NE(listing(dir).find(".out.txt" + mark), std::string::npos) << listing(dir);
  // A picture being written when the run was killed, and a temporary file of a process still
  // running, as the names show them.
  const std::string live = ".other.wav.part-" + std::to_string(getpid()) + "-abc123";
  std::ofstream(dir / "frames" / (".frame-000001.png" + mark + "k1ll3d")) << "part";
  std::ofstream(dir / live) << "in use";

  args = {"--headless", "--frames", "5"};
  args.insert(args.end(), outputs.begin(), outputs.end());
  pid_t next = startKelvado(args, dir, env, logs);
  int status = 0;
  waitpid(next, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(logs / "stderr.txt");
  EXPECT_EQ(listing(dir), live + " frames out.mp4 out.txt out.wav");
  EXPECT_EQ(listing(tmp), "");
  for (const auto& e : fs::directory_iterator(dir / "frames"))
    EXPECT_TRUE(e.path().filename().string().starts_with("frame-")) << e.path();
}

// A finish made slow on purpose: ffmpeg's last step (putting frames and sound together) is
// followed by a long wait. --frames ends the show; during the finish the first Ctrl-C changes
// nothing (the video is being finished anyway) and the second ends the run at once: killed by
// SIGINT (status 130 in a shell), the helper stopped, no file under the final name, no
// temporary file or folder left.
TEST(RecordingLeftovers, ASecondCtrlCWhileTheVideoIsFinishedEndsTheRunAtOnce) {
  const std::string ffmpeg = ffmpegPath();
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path dir = scratch("ctrlc2"), tmp = scratch("ctrlc2_tmp"), bin = scratch("ctrlc2_bin");
  const fs::path marker = bin / "muxed";
  {
    std::ofstream script(bin / "ffmpeg");
    script << "#!/bin/sh\n"
              "case \" $* \" in *\" -shortest \"*)\n"
              "  '"
           << ffmpeg
           << "' \"$@\" || exit\n"
              "  echo $$ >'"
           << marker.string() << ".new' && mv '" << marker.string() << ".new' '" << marker.string()
           << "'\n"
              "  exec sleep 600 ;;\n"
              "esac\n"
              "exec '"
           << ffmpeg << "' \"$@\"\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {"TMPDIR=" + tmp.string(),
                                        "PATH=" + bin.string() + ":" + (path ? path : "")};

  pid_t child = startKelvado({"--headless", "--frames", "70", "--video", "out.mp4"}, dir, env, bin);
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker) || ended(child); }, 120));
  ASSERT_TRUE(fs::exists(marker)) << slurp(bin / "stderr.txt");
  const pid_t helper = std::stoi(slurp(marker));
  // The muxed video is complete, under its temporary name only.
  EXPECT_NE(listing(dir).find(".out.part-" + std::to_string(child) + "-"), std::string::npos)
      << listing(dir);

  // Ctrl-C twice, the second once the first has been taken (two pending SIGINTs would be one).
  auto pending = [child] {
    std::string status = slurp("/proc/" + std::to_string(child) + "/status");
    size_t at = status.find("ShdPnd:");
    return at != std::string::npos &&
           (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGINT - 1) & 1);
  };
  kill(-child, SIGINT);
  ASSERT_TRUE(waitFor([&] { return !pending(); }, 10));
  kill(-child, SIGINT);

  int status = 0;
  bool done = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60);
  if (!done) {
    kill(child, SIGKILL);
    kill(-helper, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(done) << "the second Ctrl-C did not end the run";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(listing(dir), "");
  EXPECT_EQ(listing(tmp), "");
  EXPECT_TRUE(waitFor([&] { return ended(helper); }, 10)) << "ffmpeg's step was not stopped";
  if (!ended(helper)) kill(-helper, SIGKILL);
}

}  // namespace
