#include "host/sdl/sdl_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <string>

#include "output/png_writer.h"
#include "host/terminal/terminal_mode.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/window_rules.h"

namespace kv {

namespace {
constexpr auto FramePeriod = std::chrono::nanoseconds(1'000'000'000 / FramesPerSecond);
constexpr int AspectWidth = 320, AspectHeight = 240;  // 320x200 shown at 4:3
constexpr int AudioBufferFrames = 512;                // 10.7 ms at 48 kHz
constexpr auto NoteDuration = std::chrono::seconds(3);  // a screenshot's note in the title
constexpr char WindowName[] = "Kelvado";

// SDL falls back to drivers that show nothing when there is no display; those count as none,
// unless the user chose one through SDL_VIDEODRIVER.
bool showsNothing(const char* driver) {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen && *chosen) return false;
  return !driver || std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy";
}
}  // namespace

SdlHost::SdlHost(HostOptions options) : Host(std::move(options)) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays ours (it becomes Esc)
  std::string problem;
  {
    QuietStderr quiet;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) problem = SDL_GetError();
    else if (showsNothing(SDL_GetCurrentVideoDriver())) problem = "no X or Wayland display";
  }
  if (!problem.empty()) {
    SDL_Quit();
    throw HostUnavailable("no display available (" + problem +
                          "); run with --headless to play without a window");
  }
  pixels_.resize(ScreenWidth * ScreenHeight);
}

SdlHost::~SdlHost() {
  stop();
  SDL_Quit();
}

void SdlHost::start(Pc& pc, AudioSource audio) {
  Host::start(pc, std::move(audio));
  audioDevice_ = openAudioDevice(HostAudioRateHz, AudioBufferFrames, &SdlHost::audioCallback, this);
  if (audioDevice_) return;
  // No audio device: keep the music's clock running at the same pace, unheard, in larger chunks
  // (latency does not matter when nothing is heard).
  std::fprintf(stderr, "kelvado: no audio device (%s); the music plays unheard\n", SDL_GetError());
  audioRunning_ = true;
  audioThread_ = std::thread([this] {
    constexpr int chunk = 8 * AudioBufferFrames;
    std::vector<int16_t> buffer(chunk * 2);
    auto next = Clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * chunk / HostAudioRateHz);
    while (audioRunning_) {
      if (!paused_.load()) audio_(buffer.data(), chunk);
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

void SdlHost::stop() {
  if (audioDevice_) {
    SDL_CloseAudioDevice(audioDevice_);
    audioDevice_ = 0;
  }
  audioRunning_ = false;
  if (audioThread_.joinable()) audioThread_.join();
  if (scaled_) SDL_DestroyTexture(scaled_);
  if (frame_) SDL_DestroyTexture(frame_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  scaled_ = frame_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void SdlHost::audioCallback(void* self, Uint8* stream, int bytes) {
  auto* host = static_cast<SdlHost*>(self);
  if (host->paused_.load()) {
    std::fill(stream, stream + bytes, Uint8{0});  // silence; the machine stands still
    return;
  }
  host->audio_(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
}

void SdlHost::openWindow() {
  SDL_Rect usable{0, 0, 1280, 960};
  SDL_GetDisplayUsableBounds(0, &usable);
  WindowScale fit = windowScale(options_.scale, usable.w, usable.h);
  if (!fit.note.empty()) std::fprintf(stderr, "kelvado: %s\n", fit.note.c_str());
  int scale = fit.scale;
  Uint32 flags = SDL_WINDOW_RESIZABLE | (options_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window_ = SDL_CreateWindow(WindowName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             AspectWidth * scale, AspectHeight * scale, flags);
  if (!window_) throw HostUnavailable(std::string("cannot open a window: ") + SDL_GetError());
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
  if (!renderer_) throw HostUnavailable(std::string("cannot draw in a window: ") + SDL_GetError());
  frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                             ScreenWidth, ScreenHeight);
  SDL_SetTextureScaleMode(frame_, SDL_ScaleModeLinear);
  SDL_ShowCursor(SDL_DISABLE);
  resizeScaled();
  deadline_ = Clock::now();
}

// Pixels are first enlarged by a whole factor (sharp), then that image is fitted to the window
// with smoothing, so rows of unequal height do not show when 200 lines become 4:3. The whole
// enlargement is done while the palette is applied, into a streaming texture, so that the
// renderer makes one scaling pass a frame.
void SdlHost::resizeScaled() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  int factor = std::clamp(h / ScreenHeight, 1, 8);
  if (factor == scaledFactor_ && scaled_) return;
  if (scaled_) SDL_DestroyTexture(scaled_);
  scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                              ScreenWidth * factor, ScreenHeight * factor);
  SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
  scaledFactor_ = factor;
  redraw_ = true;
}

void SdlHost::present(const Vga& vga) {
  // A frame that shows what the window already shows (the holds) is not drawn again.
  if (!redraw_ && vga.frameBuffer == shown_ && vga.dac == shownDac_) return;
  redraw_ = false;
  shown_ = vga.frameBuffer;
  shownDac_ = vga.dac;
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    auto to8 = [&](int c) { return uint32_t(dacTo8Bit(vga.dac[i * 3 + c])); };
    palette[i] = 0xFF000000u | to8(0) << 16 | to8(1) << 8 | to8(2);
  }
  const int factor = scaledFactor_;
  void* locked = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(scaled_, nullptr, &locked, &pitch) != 0) return;
  auto* out = static_cast<uint8_t*>(locked);
  const size_t rowBytes = size_t(ScreenWidth) * size_t(factor) * 4;
  for (int y = 0; y < ScreenHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out);
    const uint8_t* in = vga.frameBuffer.data() + size_t(y) * ScreenWidth;
    for (int x = 0; x < ScreenWidth; ++x, row += factor) std::fill_n(row, factor, palette[in[x]]);
    for (int copy = 1; copy < factor; ++copy) std::copy_n(out, rowBytes, out + copy * pitch);
    out += size_t(pitch) * size_t(factor);
  }
  SDL_UnlockTexture(scaled_);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Rect target{0, 0, w, h};
  if (w * AspectHeight > h * AspectWidth) target.w = h * AspectWidth / AspectHeight;
  else target.h = w * AspectHeight / AspectWidth;
  target.x = (w - target.w) / 2;
  target.y = (h - target.h) / 2;
  // Only the bars beside a 4:3 picture need clearing.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  int right = target.x + target.w, bottom = target.y + target.h;
  SDL_Rect bars[2] = {{0, 0, target.x, h}, {right, 0, w - right, h}};
  if (target.w == w) bars[0] = {0, 0, w, target.y}, bars[1] = {0, bottom, w, h - bottom};
  for (const SDL_Rect& bar : bars)
    if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer_, &bar);
  SDL_RenderCopy(renderer_, scaled_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

std::string SdlHost::saveScreenshot(const Vga& vga) {
  for (int n = 1; n < 10000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "kelvado-%04d.png", n);
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) continue;
    std::string error;
    // 320x200 shown at 4:3: pixels 5 wide for 6 high, recorded so that viewers show it so.
    if (writeIndexedPng(name, ScreenWidth, ScreenHeight, vga.frameBuffer.data(), vga.dac.data(),
                        5, 6, &error))
      return std::string("saved ") + name;
    std::fprintf(stderr, "kelvado: screenshot not saved: %s\n", error.c_str());
    return "screenshot not saved (see the terminal)";
  }
  return "screenshot not saved: kelvado-0001.png to kelvado-9999.png all exist";
}

void SdlHost::setPaused(bool paused) {
  paused_.store(paused);
  if (!paused) deadline_ = Clock::now();  // the time spent paused is not made up for
  updateTitle();
}

void SdlHost::updateTitle() {
  if (!window_) return;
  std::string title = WindowName;
  if (!note_.empty() && Clock::now() < noteUntil_) title += " - " + note_;
  else note_.clear();
  if (paused_.load()) title += " - paused (Pause resumes)";
  if (title == shownTitle_) return;
  SDL_SetWindowTitle(window_, title.c_str());
  shownTitle_ = title;
}

bool SdlHost::handleEvents(int timeoutMs) {
  SDL_Event event;
  int got = timeoutMs > 0 ? SDL_WaitEventTimeout(&event, timeoutMs) : SDL_PollEvent(&event);
  while (got) {
    switch (event.type) {
      case SDL_QUIT:
        escape_ = true;
        break;
      case SDL_KEYDOWN:
        switch (windowAction(event.key.keysym.sym, event.key.keysym.mod)) {
          case WindowAction::End:
            escape_ = true;
            break;
          case WindowAction::ToggleFullscreen: {
            bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            break;
          }
          case WindowAction::Screenshot:
            if (event.key.repeat || !lastVga_) break;
            note_ = saveScreenshot(*lastVga_);
            noteUntil_ = Clock::now() + NoteDuration;
            updateTitle();
            break;
          case WindowAction::Pause:
            if (!event.key.repeat) setPaused(!paused_.load());
            break;
          case WindowAction::None:
            break;
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) resizeScaled();
        redraw_ = true;
        break;
      default:
        break;
    }
    if (escape_ || interruptRequested().load()) {
      pressEscape();
      return false;
    }
    got = SDL_PollEvent(&event);
  }
  if (interruptRequested().load()) {
    pressEscape();
    return false;
  }
  return true;
}

bool SdlHost::waitRetrace(const Vga& vga) {
  if (!beforeRetrace(vga)) return false;
  if (!window_) openWindow();
  lastVga_ = &vga;
  deadline_ += FramePeriod;
  auto now = Clock::now();
  if (now > deadline_ + 6 * FramePeriod) deadline_ = now;  // fell far behind: do not race
  for (;;) {
    now = Clock::now();
    if (now >= deadline_) break;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
    if (ms >= 2) {
      if (!handleEvents(static_cast<int>(ms - 1))) return false;
    } else {
      std::this_thread::sleep_until(deadline_);
    }
  }
  if (!handleEvents(0)) return false;
  // Paused: the foreground waits here, so the program draws nothing; the window stays drawn.
  while (paused_.load()) {
    present(vga);
    if (!handleEvents(100)) return false;
    updateTitle();
  }
  updateTitle();
  present(vga);
  return true;
}

}  // namespace kv
