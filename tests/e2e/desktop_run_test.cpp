// kelvado as a desktop program. Installed: a desktop entry and metainfo that their validators
// pass, the icons, and an uninstall that takes it all away again. Started as a desktop starts it:
// no terminal (standard input /dev/null), on an X server of its own (Xvfb, no window manager),
// driven by keys typed into its window (xdotool). No sound device: the line saying so on the text
// screen above the question; the host's keys there leave the question; a kelvado.mod here that
// is text passed over for the installed one; y and 2 typed, the show with music, full screen and
// back, Esc, the end screen held until a key, exit 0; the window's class and icon. Then runs that
// end at the end screen, all with status 0, and the window's size kept from one to the next
// (KV_DESKTOP_EXITS=30 for more runs than the suite's 3). What the window shows is read back from
// its own screenshots (F12: the picture as the PC has it), saved in the pictures folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "e2e/run_files.h"
#include "host/sdl/text_mode.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::scratch;
using kv::test::slurp;

const std::string Kelvado = KV_BINARY_DIR "/kelvado";

bool onPath(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with standard input from /dev/null and its output in files.
struct Child {
  pid_t pid = -1;
  int status = -1;

  Child(const std::vector<std::string>& argv, const fs::path& folder,
        const std::vector<std::string>& environment, const fs::path& out, int statusPipe = -1) {
    pid = fork();
    if (pid != 0) return;
    if (chdir(folder.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(statusPipe >= 0 ? statusPipe : outFd, 1);
    dup2(outFd, 2);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // True once the process has ended within `timeout` (its status kept).
  bool waitFor(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      if (pid <= 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Asked to end (so that an X server removes its socket and lock), then made to.
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!waitFor(3000ms)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
};

// An X server of the test's own on a free display; its number comes back through -displayfd. It
// is not reset when its last client leaves (as a desktop's is not): a reset between two runs
// would refuse the next run's connection while it lasts.
struct XServer {
  std::unique_ptr<Child> child;
  std::string display;

  explicit XServer(const fs::path& folder) {
    int fds[2];
    if (pipe(fds) != 0) return;
    child = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"},
        folder, std::vector<std::string>{}, folder / "..xvfb", -1);
    close(fds[1]);
    char buffer[16] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n > 0) display = std::string(":").append(buffer, strcspn(buffer, "\n"));
  }
};

// xdotool's output for `args` on the display.
std::string xdotool(const std::string& display, const std::string& args) {
  std::string command = "DISPLAY=" + display + " xdotool " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Waits until `check` holds, for up to `timeout`.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

// Waits up to 5 s until the window's geometry (as xdotool gives it) holds `text`.
bool geometryHolds(const std::string& display, const std::string& window, const std::string& text) {
  return eventually(
      [&] {
        return xdotool(display, "getwindowgeometry " + window).find(text) != std::string::npos;
      },
      5s);
}

// An 8-bit paletted PNG's size and pixels (palette indices).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
Picture readPng(const fs::path& path) {
  Picture picture;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  FILE* f = file.get();
  if (!f) return picture;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Picture{};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  picture.width = static_cast<int>(png_get_image_width(png, info));
  picture.height = static_cast<int>(png_get_image_height(png, info));
  picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
  for (int y = 0; y < picture.height; ++y)
    png_read_row(png, picture.pixels.data() + size_t(y) * size_t(picture.width), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return picture;
}

// The rows of a text-mode screenshot against `screen` drawn as the window draws it (the cursor's
// row left out: it blinks).
bool showsRows(const Picture& shot, const kv::TextScreen& screen, int firstRow, int rows) {
  std::array<uint8_t, kv::TextPixelWidth * kv::TextPixelHeight> expected{};
  kv::drawTextScreen(screen, 8, expected);  // a frame with the cursor hidden
  if (shot.width != kv::TextPixelWidth || shot.height != kv::TextPixelHeight) return false;
  size_t from = size_t(firstRow) * kv::TextCellHeight * kv::TextPixelWidth;
  size_t to = size_t(firstRow + rows) * kv::TextCellHeight * kv::TextPixelWidth;
  return std::equal(expected.begin() + from, expected.begin() + to, shot.pixels.begin() + from);
}

// Whether the screenshot shows `text` at the start of `row` as the window draws text.
bool showsText(const Picture& shot, int row, const std::string& text) {
  kv::TextScreen screen;
  screen.row = row;
  screen.write(text);
  std::array<uint8_t, kv::TextPixelWidth * kv::TextPixelHeight> expected{};
  kv::drawTextScreen(screen, 8, expected);
  if (shot.width != kv::TextPixelWidth || shot.height != kv::TextPixelHeight) return false;
  for (int y = row * kv::TextCellHeight; y < (row + 1) * kv::TextCellHeight; ++y)
    for (size_t x = 0; x < text.size() * kv::TextCellWidth; ++x)
      if (shot.pixels[size_t(y) * kv::TextPixelWidth + x] !=
          expected[size_t(y) * kv::TextPixelWidth + x])
        return false;
  return true;
}

// A property of a window as xprop prints it.
std::string xprop(const std::string& display, const std::string& window, const char* property) {
  std::string out;
  std::string command = "DISPLAY=" + display + " xprop -id " + window + " " + property + " 2>&1";
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) && out.size() < 4096) out += buffer;
    pclose(p);
  }
  return out;
}

// The largest sample of a 16-bit WAV file's data.
int wavPeak(const std::string& wav) {
  size_t at = wav.find("data");
  int peak = 0;
  for (size_t i = at + 8; at != std::string::npos && i + 1 < wav.size(); i += 2) {
    int v =
        static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
    peak = std::max(peak, std::abs(v));
  }
  return peak;
}

TEST(Desktop, InstallPutsValidDesktopFilesInPlaceAndUninstallTakesThemAway) {
  fs::path prefix = scratch("desktop_prefix");
  fs::path build = scratch("desktop_manifest");
  // The manifest is written beside the build's own; a copy keeps the build folder's untouched.
  std::string install = "cmake --install '" KV_BINARY_DIR "' --prefix '" + prefix.string() +
                        "' >/dev/null && cp '" KV_BINARY_DIR "/install_manifest.txt' '" +
                        build.string() + "/'";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const fs::path entry = prefix / "share/applications/org.kelvado.Kelvado.desktop";
  const fs::path metainfo = prefix / "share/metainfo/org.kelvado.Kelvado.metainfo.xml";
  for (const fs::path& file :
       {entry, metainfo, prefix / "share/icons/hicolor/48x48/apps/kelvado.png",
        prefix / "share/icons/hicolor/128x128/apps/kelvado.png",
        prefix / "share/icons/hicolor/256x256/apps/kelvado.png",
        prefix / "share/doc/kelvado/README.md"})
    EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_NE(slurp(entry).find("Terminal=false"), std::string::npos);
  if (onPath("desktop-file-validate")) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
  }
  if (onPath("appstreamcli")) {
    EXPECT_EQ(
        std::system(
            ("appstreamcli validate --no-net '" + metainfo.string() + "' >/dev/null").c_str()),
        0);
  }

  std::string uninstall = "'" KV_SOURCE_DIR "/scripts/uninstall' '" + build.string() +
                          "/install_manifest.txt' >/dev/null";
  ASSERT_EQ(std::system(uninstall.c_str()), 0);
  size_t left = 0;
  for (const auto& f : fs::recursive_directory_iterator(prefix)) left += f.is_regular_file();
  EXPECT_EQ(left, 0u);
}

TEST(Desktop, ConsoleChoicesThatCannotBeAreRefused) {
  fs::path folder = scratch("desktop_console_options");
  const struct {
    std::string args, message;
  } cases[] = {
      {"--console bogus", "kelvado: --console is window or terminal, not 'bogus'\n"},
      {"--console", "kelvado: option needs a value: --console\n"},
      {"--headless --console window",
       "kelvado: --console window needs the window, which --headless leaves out\n"},
  };
  for (const auto& c : cases) {
    Child run({"sh", "-c", "exec '" + Kelvado + "' " + c.args}, folder, {}, folder / "..err");
    ASSERT_TRUE(run.waitFor(10s)) << c.args;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << c.args;
    EXPECT_EQ(slurp(folder / "..err").substr(0, c.message.size()), c.message) << c.args;
  }
}

TEST(Desktop, StartedWithoutATerminalTheWholeRunHappensInTheWindow) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  fs::path folder = scratch("desktop_run");
  XServer x(folder);
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  // Text where the music is looked for first: passed over, and said so.
  kv::test::spit(folder / "kelvado.mod", "not music\n");
  Child intro({Kelvado, "--wav", "show.wav"}, folder,
              {"DISPLAY=" + x.display, "SDL_AUDIODRIVER=none-such", "SDL_VIDEODRIVER=x11",
               "XDG_CONFIG_HOME=" + (folder / "config").string(),
               "XDG_PICTURES_DIR=" + (folder / "pictures").string(),
               // Under a sanitizer: the X and GL libraries keep memory to the end on purpose.
               "ASAN_OPTIONS=detect_leaks=0"},
              folder / "..kelvado");
  std::string window;
  ASSERT_TRUE(eventually(
      [&] { return !(window = xdotool(x.display, "search --name '^Kelvado'")).empty(); }, 20s))
      << slurp(folder / "..kelvado");
  window = window.substr(0, window.find('\n'));
  xdotool(x.display, "windowfocus --sync " + window);
  auto key = [&](const std::string& keys) { xdotool(x.display, "key --delay 60 " + keys); };
  int shots = 0;
  auto shot = [&] {
    key("F12");
    char name[32];
    std::snprintf(name, sizeof name, "kelvado-%04d.png", ++shots);
    fs::path file = folder / "pictures" / "kelvado" / name;  // renamed into place when complete
    EXPECT_TRUE(eventually([&] { return fs::exists(file); }, 5s)) << file;
    return readPng(file);
  };

  // A window of the desktop entry's class, with our icon.
  if (onPath("xprop")) {
    EXPECT_NE(xprop(x.display, window, "WM_CLASS")
                  .find("\"org.kelvado.Kelvado\", \"org.kelvado.Kelvado\""),
              std::string::npos);
    EXPECT_NE(xprop(x.display, window, "_NET_WM_ICON").find("Icon (128 x 128)"), std::string::npos);
  }

  // The line about the sound above the question, in text mode (it takes two rows); the host's
  // keys leave the question where it is.
  EXPECT_TRUE(
      eventually([&] { return xdotool(x.display, "getwindowname " + window) == "Kelvado"; }, 5s));
  key("F11 F1 Pause");
  Picture first = shot();
  EXPECT_TRUE(showsText(first, 0,
                        "kelvado: kelvado.mod here is not a module; playing the "
                        "installed one"));
  EXPECT_TRUE(showsText(first, 1, "kelvado: no audio device ("));
  EXPECT_TRUE(showsText(first, 3, "Do you have a gus? [Y/N] "))
      << first.width << "x" << first.height;
  key("F1 F11");

  // y and 2 typed into the window: the show, with music.
  key("y 2");
  Picture show;
  EXPECT_TRUE(eventually(
      [&] {
        show = shot();
        return show.width == 320 && show.height == 200 &&
               std::any_of(show.pixels.begin(), show.pixels.end(), [](uint8_t p) { return p; });
      },
      20s))
      << show.width << "x" << show.height;

  // Full screen and back, without a window manager.
  std::string windowed = xdotool(x.display, "getwindowgeometry " + window);
  key("alt+Return");
  EXPECT_TRUE(geometryHolds(x.display, window, "1024x768"))
      << xdotool(x.display, "getwindowgeometry " + window);
  key("alt+Return");
  EXPECT_TRUE(
      eventually([&] { return xdotool(x.display, "getwindowgeometry " + window) == windowed; }, 5s))
      << windowed << " / " << xdotool(x.display, "getwindowgeometry " + window);

  // Esc: the end screen stays in the window until a key.
  key("Escape");
  kv::TextScreen endScreen;
  std::copy(kv::EndScreen.begin(), kv::EndScreen.end(), endScreen.cells.begin());
  Picture end;
  EXPECT_TRUE(eventually(
      [&] {
        end = shot();
        return showsRows(end, endScreen, 0, 10);
      },
      20s));
  EXPECT_FALSE(intro.waitFor(0ms)) << "ended without holding the end screen";
  key("space");
  ASSERT_TRUE(intro.waitFor(10s)) << "still running after a key at the end screen";
  ASSERT_TRUE(WIFEXITED(intro.status)) << intro.status;
  const std::string said = slurp(folder / "..kelvado");
  EXPECT_EQ(WEXITSTATUS(intro.status), 0) << said;
  EXPECT_NE(said.find("kelvado: kelvado.mod here is not a module; playing the installed one\n"),
            std::string::npos)
      << said;
  EXPECT_GT(wavPeak(slurp(folder / "show.wav")), 8000) << "the show was silent";
}

TEST(Desktop, RunsEndedAtTheEndScreenExitWithZeroAndTheWindowKeepsItsSize) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  fs::path folder = scratch("desktop_exits");
  XServer x(folder);
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const char* count = std::getenv("KV_DESKTOP_EXITS");
  const int runs = count ? std::max(1, std::atoi(count)) : 3;
  for (int run = 1; run <= runs; ++run) {
    Child intro({Kelvado}, folder,
                {"DISPLAY=" + x.display, "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11",
                 "XDG_CONFIG_HOME=" + (folder / "config").string(), "ASAN_OPTIONS=detect_leaks=0"},
                folder / "..kelvado");
    std::string window;
    ASSERT_TRUE(eventually(
        [&] { return !(window = xdotool(x.display, "search --name '^Kelvado'")).empty(); }, 20s))
        << "run " << run << ": " << slurp(folder / "..kelvado");
    window = window.substr(0, window.find('\n'));
    if (run == 2) {  // at the size the first run left
      EXPECT_TRUE(geometryHolds(x.display, window, "Geometry: 500x400"))
          << xdotool(x.display, "getwindowgeometry " + window);
    }
    if (run == 1) xdotool(x.display, "windowsize --sync " + window + " 500 400");
    // Ctrl+Q: at the question no card and the show ends at once; at the end screen, the key that
    // ends it. Typed until the run ends: the first may come before the window can take keys.
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      xdotool(x.display, "windowfocus --sync " + window + " key ctrl+q");
      ended = intro.waitFor(200ms);
    }
    ASSERT_TRUE(ended) << "run " << run << " did not end";
    ASSERT_TRUE(WIFEXITED(intro.status)) << "run " << run << ": " << intro.status;
    EXPECT_EQ(WEXITSTATUS(intro.status), 0) << "run " << run << ": " << slurp(folder / "..kelvado");
  }
  EXPECT_NE(slurp(folder / "config" / "kelvado" / "window.conf").find("size = 500x400\n"),
            std::string::npos);
}

}  // namespace
