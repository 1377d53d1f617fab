// Runs the built modplay as a separate process: with its output to files, or on a pseudo-terminal
// that the test types into and reads from. Audio goes to SDL's dummy driver, which takes the
// sound at the real-time pace and plays nothing.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// The program under test; KV_MODPLAY names another build of it (an older one, to compare).
inline const char* modplayPath() {
  const char* other = std::getenv("KV_MODPLAY");
  return other && *other ? other : KV_BINARY_DIR "/modplay";
}

// The audio driver the runs use: SDL's dummy one, which plays nothing at the real-time pace.
inline std::string& audioDriver() {
  static std::string driver = "dummy";
  return driver;
}

// The child's side after fork: environment, folder, then the program.
[[noreturn]] inline void execModplay(const std::vector<std::string>& args,
                                     const std::filesystem::path& folder) {
  setenv("SDL_AUDIODRIVER", audioDriver().c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  if (chdir(folder.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("modplay"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(modplayPath(), argv.data());
  _exit(127);
}

struct Result {
  int exitCode = -1;  // -1: ended by a signal
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What to do to a run while it goes on: send `signal` once `ready` says so.
struct SignalWhen {
  std::function<bool()> ready;
  int signal = 0;
};

// Runs modplay in `folder` with standard input from /dev/null, to its end, or for `timeoutMs`
// (then it is killed: exit code -1).
inline Result runModplay(const std::vector<std::string>& args, const std::filesystem::path& folder,
                         int timeoutMs = 60000, SignalWhen when = {}) {
  std::filesystem::path out = folder / ".stdout", err = folder / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0), dup2(o, 1), dup2(e, 2);
    execModplay(args, folder);
  }
  int status = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (when.signal && when.ready()) {
      kill(pid, when.signal);
      when.signal = 0;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// Inside the new session: modplay as a job of its own in the terminal's foreground, as a shell
// with job control starts it (so that Ctrl-Z can stop it), with this process relaying its stops
// and continues and ending as it ends (128 + the signal for one that killed it).
[[noreturn]] inline void runAsJob(const std::vector<std::string>& args,
                                  const std::filesystem::path& folder) {
  signal(SIGTTOU, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);
    execModplay(args, folder);
  }
  setpgid(job, job);
  tcsetpgrp(0, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) _exit(127);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    if (WIFSTOPPED(status)) {
      tcsetpgrp(0, getpgrp());
      raise(SIGSTOP);  // until the test sends SIGCONT
      tcsetpgrp(0, job);
      kill(-job, SIGCONT);
    }
  }
}

// modplay on a pseudo-terminal of `columns` x 24.
class PtyModplay {
 public:
  PtyModplay(const std::vector<std::string>& args, const std::filesystem::path& folder,
             int columns = 100) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) runAsJob(args, folder);
  }
  ~PtyModplay() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyModplay(const PtyModplay&) = delete;
  PtyModplay& operator=(const PtyModplay&) = delete;

  void type(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
  }
  // Reads what the program writes for `ms` milliseconds, or until `until` appears in it.
  bool read(int ms, const std::string& until = "") {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (!until.empty() && output_.find(until, mark_) != std::string::npos) {
        mark_ = output_.find(until, mark_) + until.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return until.empty();
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {  // the terminal hung up: the program has gone
        hungUp_ = true;
        return until.empty();
      }
      output_.append(buffer, size_t(n));
    }
  }
  // Waits up to `ms` for the end; the exit status, -2 when it runs on.
  int waitExit(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running() && std::chrono::steady_clock::now() < end) read(50);
    if (running()) return -2;
    read(50);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Waits up to `ms` for the program to stop (Ctrl-Z).
  bool waitStopped(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (!exited_ && waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_) {
        if (WIFSTOPPED(status)) return true;
        exited_ = true;
        status_ = status;
      }
      if (exited_) return false;
      read(20);
    }
    return false;
  }
  bool running() {
    // After a hang-up the end is only moments away: wait for it.
    if (!exited_ && waitpid(pid_, &status_, hungUp_ ? 0 : WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }
  void signal(int sig) { kill(pid_, sig); }
  // Sends `sig` to modplay itself: the terminal's foreground job.
  void signalJob(int sig) {
    pid_t job = tcgetpgrp(master_);
    if (job > 0) kill(-job, sig);
  }
  // The terminal's line mode and echo, as the program leaves them.
  bool keyMode() const {
    termios t{};
    tcgetattr(master_, &t);
    return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
  }
  // Waits up to `ms` for the program to put the terminal into key mode.
  bool waitKeyMode(int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (keyMode()) return true;
      read(20);
    }
    return keyMode();
  }
  bool asFound() const {
    termios t{};
    tcgetattr(master_, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  bool hungUp_ = false;
  std::string output_;
  size_t mark_ = 0;  // read(until) looks from here on
};

// How often `what` occurs in `text`.
inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace kv::test
