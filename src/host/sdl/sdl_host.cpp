#include "host/sdl/sdl_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/sdl/frame_pacing.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/window_rules.h"
#include "host/terminal/terminal_mode.h"
#include "output/png_writer.h"

namespace kv {

namespace {
constexpr auto FramePeriod = std::chrono::nanoseconds(1'000'000'000 / FramesPerSecond);
constexpr int AspectWidth = 320, AspectHeight = 240;    // 320x200 shown at 4:3
constexpr int AudioBufferFrames = 512;                  // 10.7 ms at 48 kHz
constexpr auto NoteDuration = std::chrono::seconds(3);  // a screenshot's note in the title
constexpr char WindowName[] = "Kelvado";
constexpr int VsyncProbeFrames = 10;
constexpr int64_t MaxPresentLog = 4096;

int64_t nanoseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The window's colours for a DAC (or the text palette), as ARGB.
void argbPalette(const uint8_t* rgb6, int count, uint32_t* out) {
  for (int i = 0; i < count; ++i)
    out[i] = 0xFF000000u | uint32_t(dacTo8Bit(rgb6[i * 3])) << 16 |
             uint32_t(dacTo8Bit(rgb6[i * 3 + 1])) << 8 | dacTo8Bit(rgb6[i * 3 + 2]);
}

// The text palette as a 256-entry DAC, for screenshots of text mode.
std::array<uint8_t, 256 * 3> textDac() {
  std::array<uint8_t, 256 * 3> dac{};
  std::copy(TextPalette.begin(), TextPalette.end(), dac.begin());
  return dac;
}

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
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      problem = SDL_GetError();
    else if (showsNothing(SDL_GetCurrentVideoDriver()))
      problem = "no X or Wayland display";
  }
  if (!problem.empty()) {
    SDL_Quit();
    throw HostUnavailable("no display available (" + problem +
                          "); run with --headless to play without a window");
  }
}

SdlHost::~SdlHost() {
  stop();
  SDL_Quit();
}

void SdlHost::start(Pc& pc, AudioSource audio) {
  Host::start(pc, std::move(audio));
  audioDevice_ = openAudioDevice(linkedSdlAudio(), HostAudioRateHz, AudioBufferFrames,
                                 &SdlHost::audioCallback, this);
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

void SdlHost::stopSound() {
  if (audioDevice_) {
    SDL_CloseAudioDevice(audioDevice_);
    audioDevice_ = 0;
  }
  audioRunning_ = false;
  if (audioThread_.joinable()) audioThread_.join();
}

void SdlHost::stop() {
  stopSound();
  closeWindow();
}

void SdlHost::closeWindow() {
  for (Picture* picture : {&frame_, &text_}) {
    if (picture->texture) SDL_DestroyTexture(picture->texture);
    picture->texture = nullptr;
    picture->factor = 0;
  }
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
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
  window_ = SDL_CreateWindow(WindowName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             AspectWidth * scale, AspectHeight * scale, SDL_WINDOW_RESIZABLE);
  if (!window_) throw HostUnavailable(std::string("cannot open a window: ") + SDL_GetError());
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) throw HostUnavailable(std::string("cannot draw in a window: ") + SDL_GetError());
  SDL_ShowCursor(SDL_DISABLE);
  if (options_.fullscreen) toggleFullscreen();
  probeVsync();
  deadline_ = Clock::now();
  redraw_ = true;
}

// Some renderers say they wait for the refresh and do not (a virtual display such as Xvfb has
// none, and tells no refresh rate): in step only when the display tells its rate and presents
// really come that far apart.
void SdlHost::probeVsync() {
  SDL_RendererInfo info{};
  SDL_DisplayMode mode{};
  vsync_ = false;
  if (SDL_GetRendererInfo(renderer_, &info) != 0 || !(info.flags & SDL_RENDERER_PRESENTVSYNC) ||
      SDL_GetWindowDisplayMode(window_, &mode) != 0 || mode.refresh_rate <= 0)
    return;
  std::vector<int64_t> intervals;
  auto last = Clock::now();
  for (int i = 0; i < VsyncProbeFrames; ++i) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    auto now = Clock::now();
    if (i > 1) intervals.push_back(nanoseconds(now - last));  // the first ones may not wait
    last = now;
  }
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  const int64_t median = intervals[intervals.size() / 2];
  const int64_t nominal = NanosecondsPerSecond / mode.refresh_rate;
  if (median < nominal * 85 / 100 || median > nominal * 115 / 100) return;
  vsync_ = true;
  refreshNs_ = median;
  lastRefresh_ = last;
  reanchor_ = true;
}

// Pixels are first enlarged by a whole factor (sharp), then that image is fitted to the window
// with smoothing, so rows of unequal height do not show when 200 lines become 4:3. The whole
// enlargement is done while the palette is applied, into a streaming texture, so that the
// renderer makes one scaling pass a frame. Text is enlarged to at least the window's height, so
// that the smoothing only ever makes it smaller.
void SdlHost::ensurePicture(Picture& picture) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  int factor = picture.height == ScreenHeight ? h / picture.height
                                              : (h + picture.height - 1) / picture.height;
  factor = std::clamp(factor, 1, 8);
  if (factor == picture.factor && picture.texture) return;
  if (picture.texture) SDL_DestroyTexture(picture.texture);
  picture.texture =
      SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                        picture.width * factor, picture.height * factor);
  SDL_SetTextureScaleMode(picture.texture, SDL_ScaleModeLinear);
  picture.factor = factor;
  redraw_ = true;
}

void SdlHost::fillPicture(Picture& picture, const uint8_t* pixels, const uint32_t* palette) {
  ensurePicture(picture);
  const int factor = picture.factor;
  void* locked = nullptr;
  int pitch = 0;
  if (!picture.texture || SDL_LockTexture(picture.texture, nullptr, &locked, &pitch) != 0) return;
  auto* out = static_cast<uint8_t*>(locked);
  const size_t rowBytes = size_t(picture.width) * size_t(factor) * 4;
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out);
    const uint8_t* in = pixels + size_t(y) * size_t(picture.width);
    for (int x = 0; x < picture.width; ++x, row += factor) std::fill_n(row, factor, palette[in[x]]);
    for (int copy = 1; copy < factor; ++copy) std::copy_n(out, rowBytes, out + copy * pitch);
    out += size_t(pitch) * size_t(factor);
  }
  SDL_UnlockTexture(picture.texture);
}

void SdlHost::drawPicture(Picture& picture) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Rect target{0, 0, w, h};
  if (w * AspectHeight > h * AspectWidth)
    target.w = h * AspectWidth / AspectHeight;
  else
    target.h = w * AspectHeight / AspectWidth;
  target.x = (w - target.w) / 2;
  target.y = (h - target.h) / 2;
  // Only the bars beside a 4:3 picture need clearing.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  int right = target.x + target.w, bottom = target.y + target.h;
  SDL_Rect bars[2] = {{0, 0, target.x, h}, {right, 0, w - right, h}};
  if (target.w == w) bars[0] = {0, 0, w, target.y}, bars[1] = {0, bottom, w, h - bottom};
  for (const SDL_Rect& bar : bars)
    if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer_, &bar);
  SDL_RenderCopy(renderer_, picture.texture, nullptr, &target);
  SDL_RenderPresent(renderer_);
  auto now = Clock::now();
  if (lastPresent_ != Clock::time_point{}) {
    if (presentIntervalsNs_.size() >= MaxPresentLog)
      presentIntervalsNs_.erase(presentIntervalsNs_.begin(),
                                presentIntervalsNs_.begin() + MaxPresentLog / 2);
    presentIntervalsNs_.push_back(nanoseconds(now - lastPresent_));
  }
  lastPresent_ = now;
}

void SdlHost::present(const Vga& vga, bool always) {
  lastText_ = nullptr;
  const bool changed = redraw_ || vga.frameBuffer != shown_ || vga.dac != shownDac_;
  // A frame that shows what the window already shows (the holds) is not converted again.
  if (changed) {
    redraw_ = false;
    shown_ = vga.frameBuffer;
    shownDac_ = vga.dac;
    uint32_t palette[256];
    argbPalette(vga.dac.data(), 256, palette);
    fillPicture(frame_, vga.frameBuffer.data(), palette);
  }
  if (changed || always) drawPicture(frame_);
}

void SdlHost::presentText(const TextScreen& screen, bool always) {
  lastText_ = &screen;
  uint64_t frame = uint64_t(nanoseconds(Clock::now() - textEpoch_)) * FramesPerSecond /
                   uint64_t(NanosecondsPerSecond);
  drawTextScreen(screen, frame, textPixels_);
  if (!redraw_ && textPixels_ == shownText_ && !always) return;
  redraw_ = false;
  shownText_ = textPixels_;
  uint32_t palette[256] = {};
  argbPalette(TextPalette.data(), 16, palette);
  fillPicture(text_, textPixels_.data(), palette);
  drawPicture(text_);
}

void SdlHost::showText(const TextScreen& screen) {
  if (closed_) return;
  if (!window_) openWindow();
  presentText(screen, false);
  handleEvents(0, true);
}

int SdlHost::readTextKey(const TextScreen& screen) {
  if (closed_) return WindowClosed;
  if (!window_) openWindow();
  for (;;) {
    if (closed_) return WindowClosed;
    if (!keys_.empty()) {
      int key = keys_.front();
      keys_.pop_front();
      return key;
    }
    if (interruptRequested().load()) return 0x1B;  // Ctrl-C in a terminal, as the terminal's
    presentText(screen, false);
    // The cursor blinks every 8/70 s; a wait a little shorter catches each change.
    handleEvents(vsync_ ? 0 : 15, true);
    updateTitle();
    if (vsync_ && keys_.empty()) presentText(screen, true);  // waits for the display's refresh
  }
}

std::string SdlHost::saveScreenshot(bool crisp) {
  // What the window shows: text mode, or the frame buffer with its palette.
  std::array<uint8_t, 256 * 3> dac = lastText_ ? textDac() : shownDac_;
  const int width = lastText_ ? TextPixelWidth : ScreenWidth;
  const int height = lastText_ ? TextPixelHeight : ScreenHeight;
  const uint8_t* pixels = lastText_ ? shownText_.data() : shown_.data();
  // 320x200 (and 640x400) shown at 4:3: pixels 5 wide for 6 high.
  constexpr int AspectX = 5, AspectY = 6;
  std::vector<uint8_t> enlarged;
  if (crisp) {
    enlarged.resize(size_t(width) * AspectX * size_t(height) * AspectY);
    for (int y = 0; y < height * AspectY; ++y)
      for (int x = 0; x < width * AspectX; ++x)
        enlarged[size_t(y) * width * AspectX + x] =
            pixels[size_t(y / AspectY) * width + x / AspectX];
  }
  for (int n = 1; n < 10000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "kelvado-%04d.png", n);
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) continue;
    std::string error;
    bool saved =
        crisp ? writeIndexedPng(name, width * AspectX, height * AspectY, enlarged.data(),
                                dac.data(), &error)
              : writeIndexedPng(name, width, height, pixels, dac.data(), AspectX, AspectY, &error);
    if (saved)
      return std::string("saved ") + name + " (" +
             (crisp ? std::to_string(width * AspectX) + "x" + std::to_string(height * AspectY) +
                          ", 4:3"
                    : std::to_string(width) + "x" + std::to_string(height) + ", paletted") +
             ")";
    std::fprintf(stderr, "kelvado: screenshot not saved: %s\n", error.c_str());
    return "screenshot not saved (see the terminal)";
  }
  return "screenshot not saved: kelvado-0001.png to kelvado-9999.png all exist";
}

void SdlHost::setPaused(bool paused) {
  paused_.store(paused);
  if (!paused) {
    deadline_ = Clock::now();  // the time spent paused is not made up for
    reanchor_ = true;
  }
  updateTitle();
}

void SdlHost::updateTitle() {
  if (!window_) return;
  std::string title = WindowName;
  if (!note_.empty() && Clock::now() < noteUntil_)
    title += " - " + note_;
  else
    note_.clear();
  if (paused_.load()) title += " - paused (Pause resumes)";
  if (title == shownTitle_) return;
  SDL_SetWindowTitle(window_, title.c_str());
  shownTitle_ = title;
}

// Full screen through SDL needs a window manager to carry it out; without one (a bare X server)
// the window is made borderless and as large as its display by hand, and put back afterwards.
void SdlHost::toggleFullscreen() {
  const bool full =
      fakeFullscreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (fakeFullscreen_) {
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    fakeFullscreen_ = false;
  } else if (full) {
    SDL_SetWindowFullscreen(window_, 0);
  } else {
    int top = 0, left = 0, bottom = 0, right = 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    bool managed = !driver || std::string_view(driver) != "x11" ||
                   (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 &&
                    top + left + bottom + right > 0);
    if (managed) {
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
      SDL_Rect display{0, 0, 0, 0};
      SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &display);
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, display.x, display.y);
      SDL_SetWindowSize(window_, display.w, display.h);
      fakeFullscreen_ = true;
    }
  }
  redraw_ = true;
}

bool SdlHost::handleEvents(int timeoutMs, bool textMode) {
  SDL_Event event;
  int got = timeoutMs > 0 ? SDL_WaitEventTimeout(&event, timeoutMs) : SDL_PollEvent(&event);
  while (got) {
    switch (event.type) {
      case SDL_QUIT:
        // The window goes at once; the program ends as Esc ends it, without holding the end
        // screen.
        escape_ = closed_ = true;
        if (window_) SDL_HideWindow(window_);
        break;
      case SDL_TEXTINPUT:
        if (textMode) {
          int code = dosKeyForText(event.text.text);
          if (code >= 0) keys_.push_back(code);
        }
        break;
      case SDL_KEYDOWN: {
        WindowAction action = windowAction(event.key.keysym.sym, event.key.keysym.mod);
        // In text mode Esc is a key the program reads.
        if (textMode && (action == WindowAction::End || action == WindowAction::None ||
                         action == WindowAction::Pause)) {
          int code = dosKeyForKeyDown(event.key.keysym.sym, event.key.keysym.mod);
          if (code >= 0) keys_.push_back(code);
          break;
        }
        switch (action) {
          case WindowAction::End:
            escape_ = true;
            break;
          case WindowAction::ToggleFullscreen:
            if (!event.key.repeat) toggleFullscreen();
            break;
          case WindowAction::Screenshot:
          case WindowAction::CrispScreenshot:
            if (event.key.repeat || (!lastText_ && !lastVga_)) break;
            note_ = saveScreenshot(action == WindowAction::CrispScreenshot);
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
      }
      case SDL_WINDOWEVENT:
        redraw_ = true;
        break;
      default:
        break;
    }
    if (!textMode && (escape_ || interruptRequested().load())) {
      pressEscape();
      return false;
    }
    got = SDL_PollEvent(&event);
  }
  if (!textMode && interruptRequested().load()) {
    pressEscape();
    return false;
  }
  return true;
}

bool SdlHost::waitRetrace(const Vga& vga) {
  if (!beforeRetrace(vga)) return false;
  if (!window_) openWindow();
  lastVga_ = &vga;
  if (closed_) {
    pressEscape();
    return false;
  }
  return vsync_ ? waitRetraceInStep(vga) : waitRetraceByDeadline(vga);
}

bool SdlHost::waitRetraceByDeadline(const Vga& vga) {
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
    present(vga, false);
    if (!handleEvents(100)) return false;
    updateTitle();
  }
  updateTitle();
  present(vga, false);
  return true;
}

// The frame just drawn is shown at each refresh for which it is the newest frame due
// (frameForRefresh); once the next refresh wants a later frame, the program draws on. Presents
// wait for the refresh, so this paces the program without a clock of its own.
bool SdlHost::waitRetraceInStep(const Vga& vga) {
  const uint64_t drawn = framesDrawn_++;
  const auto epoch = Clock::time_point{};
  for (;;) {
    if (!handleEvents(0)) return false;
    if (paused_.load()) {
      present(vga, true);
      SDL_Delay(10);
      updateTitle();
      continue;
    }
    auto now = Clock::now();
    auto nextRefresh = lastRefresh_ + std::chrono::nanoseconds(refreshNs_);
    while (nextRefresh < now) nextRefresh += std::chrono::nanoseconds(refreshNs_);
    if (reanchor_) {
      pacer_.anchor(nanoseconds(nextRefresh - epoch), drawn);
      reanchor_ = false;
    }
    if (pacer_.drawNext(nanoseconds(nextRefresh - epoch), drawn)) return true;
    updateTitle();
    present(vga, true);
    auto shown = Clock::now();
    // The refresh period, followed slowly: each present's interval where it is a single period.
    int64_t interval = nanoseconds(shown - lastRefresh_);
    if (interval > refreshNs_ * 3 / 4 && interval < refreshNs_ * 5 / 4)
      refreshNs_ += (interval - refreshNs_) / 64;
    lastRefresh_ = shown;
  }
}

}  // namespace kv
