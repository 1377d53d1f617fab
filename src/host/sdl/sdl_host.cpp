#include "host/sdl/sdl_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "host/sdl/screenshot.h"
#include "host/sdl/vsync_probe.h"
#include "host/sdl/window_rules.h"
#include "host/terminal/terminal_mode.h"

namespace kv {

namespace {
constexpr uint16_t AudioBufferFrames = 512;  // 10.7 ms at 48 kHz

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
  if (!sound_.start(linkedSdlAudio(), AudioBufferFrames, audio_, paused_))
    std::fprintf(stderr, "kelvado: no audio device (%s); the music plays unheard\n",
                 SDL_GetError());
}

void SdlHost::stopSound() {
  sound_.stop();
}

void SdlHost::stop() {
  stopSound();
  closeWindow();
}

void SdlHost::openWindow() {
  SDL_Rect usable{0, 0, 1280, 960};
  SDL_GetDisplayUsableBounds(0, &usable);
  WindowScale fit = windowScale(options_.scale, usable.w, usable.h);
  if (!fit.note.empty()) std::fprintf(stderr, "kelvado: %s\n", fit.note.c_str());
  window_ =
      SDL_CreateWindow(WindowName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       AspectWidth * fit.scale, AspectHeight * fit.scale, SDL_WINDOW_RESIZABLE);
  if (!window_) throw HostUnavailable(std::string("cannot open a window: ") + SDL_GetError());
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) throw HostUnavailable(std::string("cannot draw in a window: ") + SDL_GetError());
  SDL_ShowCursor(SDL_DISABLE);
  if (options_.fullscreen) toggleFullscreen(window_, fullscreen_);
  const VsyncProbe probe = probeVsync(window_, renderer_);
  vsync_ = probe.inStep;
  if (vsync_) step_.start(probe.refreshNs, probe.lastPresent);
  deadline_.restart(Clock::now());
  redraw_ = true;
}

void SdlHost::closeWindow() {
  freePicture(frame_);
  freePicture(text_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  renderer_ = nullptr;
  window_ = nullptr;
}

void SdlHost::draw(const WindowPicture& picture) {
  drawPicture(renderer_, picture);
  presents_.presented(Clock::now());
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
    if (fillPicture(renderer_, frame_, vga.frameBuffer.data(), palette)) redraw_ = true;
  }
  if (changed || always) draw(frame_);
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
  if (fillPicture(renderer_, text_, textPixels_.data(), palette)) redraw_ = true;
  draw(text_);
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

std::string SdlHost::saveShown(bool crisp) const {
  if (lastText_)
    return saveScreenshot({shownText_.data(), TextPixelWidth, TextPixelHeight, TextDac.data()},
                          crisp);
  return saveScreenshot({shown_.data(), ScreenWidth, ScreenHeight, shownDac_.data()}, crisp);
}

void SdlHost::setPaused(bool paused) {
  paused_.store(paused);
  if (!paused) {
    deadline_.restart(Clock::now());  // the time spent paused is not made up for
    step_.reanchor = true;
  }
  updateTitle();
}

void SdlHost::updateTitle() {
  if (window_) title_.update(window_, paused_.load(), Clock::now());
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
            if (event.key.repeat) break;
            toggleFullscreen(window_, fullscreen_);
            redraw_ = true;
            break;
          case WindowAction::Screenshot:
          case WindowAction::CrispScreenshot:
            if (event.key.repeat || (!lastText_ && !lastVga_)) break;
            title_.setNote(saveShown(action == WindowAction::CrispScreenshot), Clock::now());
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

// Waits for the next deadline handling events (sleeping the last 2 ms), then presents the frame.
bool SdlHost::waitRetraceByDeadline(const Vga& vga) {
  deadline_.next(Clock::now());
  for (auto now = Clock::now(); now < deadline_.deadline; now = Clock::now()) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_.deadline - now).count();
    if (ms >= 2) {
      if (!handleEvents(static_cast<int>(ms - 1))) return false;
    } else {
      std::this_thread::sleep_until(deadline_.deadline);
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

// The frame just drawn is shown at each refresh for which it is the newest frame due; once the
// next refresh wants a later frame, the program draws on. Presents wait for the refresh, so this
// paces the program without a clock of its own.
bool SdlHost::waitRetraceInStep(const Vga& vga) {
  const uint64_t drawn = step_.framesDrawn++;
  for (;;) {
    if (!handleEvents(0)) return false;
    if (paused_.load()) {
      present(vga, true);
      SDL_Delay(10);
      updateTitle();
      continue;
    }
    if (step_.drawNext(Clock::now(), drawn)) return true;
    updateTitle();
    present(vga, true);
    step_.presented(Clock::now());
  }
}

}  // namespace kv
