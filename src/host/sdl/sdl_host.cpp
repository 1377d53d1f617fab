#include "host/sdl/sdl_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "host/sdl/screenshot.h"
#include "host/sdl/vsync_probe.h"
#include "host/sdl/window_icon.h"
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

constexpr int VolumeStep = 10;  // per cent
constexpr auto PointerIdle = std::chrono::seconds(2);

// The next event within `timeoutMs` (0: only one already there). Events are polled, never waited
// for with SDL_WaitEventTimeout: on X, SDL wakes such a wait by sending an event to the window
// from a second connection, for every event that arrives during it, the last key press too. When
// the window is destroyed before the X server has taken that send, the server answers BadWindow
// on the second connection, and Xlib's default handler ends the program with status 1 when SDL
// closes it (at the end screen, after the key that ends it).
bool nextEvent(SDL_Event& event, int timeoutMs) {
  if (SDL_PollEvent(&event)) return true;
  const auto end = HostClock::now() + std::chrono::milliseconds(timeoutMs);
  for (auto now = HostClock::now(); now < end; now = HostClock::now()) {
    std::this_thread::sleep_for(
        std::min<HostClock::duration>(end - now, std::chrono::milliseconds(2)));
    if (SDL_PollEvent(&event)) return true;
  }
  return false;
}

// Whether the window's top left corner lies on one of the displays.
bool onADisplay(int x, int y) {
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(i, &bounds) == 0 && x >= bounds.x && y >= bounds.y &&
        x < bounds.x + bounds.w && y < bounds.y + bounds.h)
      return true;
  }
  return false;
}
}  // namespace

SdlHost::SdlHost(HostOptions options) : Host(std::move(options)) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays ours (it becomes Esc)
  // SDL 2 takes the window's class from these (else from the program's file name).
  setenv("SDL_VIDEO_X11_WMCLASS", DesktopName, 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", DesktopName, 0);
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
  if (!options_.settingsFile.empty()) {
    SettingsRead read = loadWindowSettings(options_.settingsFile);
    if (!read.problem.empty()) tell(read.problem);
    settings_ = read.settings;
  }
  SDL_Rect usable{0, 0, 1280, 960};
  SDL_GetDisplayUsableBounds(0, &usable);
  WindowScale fit = windowScale(options_.scale, usable.w, usable.h);
  if (!fit.note.empty()) tell(fit.note);
  scaleChosen_ = fit.scale;
  if (!sound_.start(linkedSdlAudio(), AudioBufferFrames, audio_, paused_))
    tell(std::string("no audio device (") + SDL_GetError() + "); the music plays unheard");
  setVolume(settings_.volume, false);
}

void SdlHost::stopSound() {
  sound_.stop();
  // No show to pause or sound to mute any more: their signs go.
  paused_.store(false);
  overlay_.setPaused(false);
  overlay_.setMuted(false);
  updateTitle();
}

void SdlHost::stop() {
  stopSound();
  closeWindow();
}

void SdlHost::openWindow() {
  // The size remembered, unless --scale asks for one; the place remembered while it is on a
  // display.
  int width = AspectWidth * scaleChosen_, height = AspectHeight * scaleChosen_;
  if (options_.scale == 0 && settings_.width > 0)
    width = settings_.width, height = settings_.height;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  if (settings_.position && onADisplay(settings_.position->first, settings_.position->second))
    x = settings_.position->first, y = settings_.position->second;
  window_ = SDL_CreateWindow(WindowName, x, y, width, height, SDL_WINDOW_RESIZABLE);
  if (!window_) throw HostUnavailable(std::string("cannot open a window: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(window_, SmallestWindowWidth, SmallestWindowHeight);
  setWindowIcon(window_);
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) throw HostUnavailable(std::string("cannot draw in a window: ") + SDL_GetError());
  rememberWindow();
  if (options_.fullscreen || settings_.fullscreen) toggleFullscreen(window_, fullscreen_);
  pointerMoved_ = Clock::now();
  updatePointer();
  const VsyncProbe probe = probeVsync(window_, renderer_);
  vsync_ = probe.inStep;
  if (vsync_) step_.start(probe.refreshNs, probe.lastPresent);
  deadline_.restart(Clock::now());
  redraw_ = true;
}

void SdlHost::closeWindow() {
  if (window_ && !options_.settingsFile.empty()) {
    settings_.fullscreen = isFullscreen(window_, fullscreen_);
    settings_.volume = volume_;
    if (std::string error = saveWindowSettings(options_.settingsFile, settings_); !error.empty())
      tell("the window's settings were not kept: " + error);
  }
  freePicture(frame_);
  freePicture(text_);
  if (overlayTexture_) SDL_DestroyTexture(overlayTexture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  overlayTexture_ = nullptr;
  overlayLines_.clear();
  renderer_ = nullptr;
  window_ = nullptr;
}

// The window's size and place while it is a window, to be kept when it closes.
void SdlHost::rememberWindow() {
  if (!window_ || isFullscreen(window_, fullscreen_)) return;
  if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  int x = 0, y = 0;
  SDL_GetWindowSize(window_, &settings_.width, &settings_.height);
  SDL_GetWindowPosition(window_, &x, &y);
  settings_.position = std::pair{x, y};
}

void SdlHost::notice(const std::string& line) {
  overlay_.notice(line, Clock::now());
}

void SdlHost::setVolume(int percent, bool muted) {
  volume_ = std::clamp(percent, 0, 100);
  muted_ = muted;
  sound_.setVolume(muted_ ? 0 : volume_);
  overlay_.setMuted(muted_);
}

void SdlHost::updatePointer() {
  const bool show =
      !isFullscreen(window_, fullscreen_) && Clock::now() - pointerMoved_ < PointerIdle;
  if (show == pointerShown_) return;
  SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
  pointerShown_ = show;
}

bool SdlHost::updateOverlay() {
  std::vector<OverlayLine> lines = overlay_.lines(Clock::now());
  if (lines == overlayLines_ && (overlayTexture_ || lines.empty())) return false;
  overlayLines_ = std::move(lines);
  if (!overlayTexture_) {
    overlayTexture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                          TextPixelWidth, TextPixelHeight);
    if (!overlayTexture_) return true;
    SDL_SetTextureBlendMode(overlayTexture_, SDL_BLENDMODE_BLEND);
  }
  drawOverlay(overlayLines_, overlayPixels_);
  SDL_UpdateTexture(overlayTexture_, nullptr, overlayPixels_.data(), TextPixelWidth * 4);
  return true;
}

void SdlHost::draw(const WindowPicture& picture) {
  drawPicture(renderer_, picture, overlayLines_.empty() ? nullptr : overlayTexture_);
  presents_.presented(Clock::now());
}

void SdlHost::present(const Vga& vga, bool always) {
  lastText_ = nullptr;
  const bool overlayChanged = updateOverlay();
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
  if (changed || overlayChanged || always) draw(frame_);
}

void SdlHost::presentText(const TextScreen& screen, bool always) {
  lastText_ = &screen;
  uint64_t frame = uint64_t(nanoseconds(Clock::now() - textEpoch_)) * FramesPerSecond /
                   uint64_t(NanosecondsPerSecond);
  drawTextScreen(screen, frame, textPixels_);
  const bool overlayChanged = updateOverlay();
  if (!redraw_ && textPixels_ == shownText_ && !always && !overlayChanged) return;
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

std::string SdlHost::saveShown(bool crisp) {
  const SavedScreenshot saved =
      lastText_
          ? saveScreenshot({shownText_.data(), TextPixelWidth, TextPixelHeight, TextDac.data()},
                           crisp, options_.screenshotDir)
          : saveScreenshot({shown_.data(), ScreenWidth, ScreenHeight, shownDac_.data()}, crisp,
                           options_.screenshotDir);
  if (!saved.saved) tell(saved.note);
  return saved.note;
}

void SdlHost::setPaused(bool paused) {
  paused_.store(paused);
  overlay_.setPaused(paused);
  if (!paused) {
    deadline_.restart(Clock::now());  // the time spent paused is not made up for
    step_.reanchor = true;
  }
  updateTitle();
}

void SdlHost::updateTitle() {
  if (!window_) return;
  title_.update(window_, paused_.load(), Clock::now());
  updatePointer();
}

bool SdlHost::act(const SDL_KeyboardEvent& key, bool textMode) {
  const WindowAction action = windowAction(key.keysym.sym, key.keysym.mod,
                                           textMode ? KeyMoment::Question : KeyMoment::Show);
  if (action == WindowAction::None) return false;
  if (key.repeat && action != WindowAction::VolumeUp && action != WindowAction::VolumeDown)
    return true;
  switch (action) {
    case WindowAction::End:
      escape_ = true;
      break;
    case WindowAction::Quit:
      // To the end screen: at a question the answer is no, and the show ends at its first frame.
      escape_ = true;
      if (textMode) keys_.push_back(0x1B);
      break;
    case WindowAction::ToggleFullscreen:
      rememberWindow();
      toggleFullscreen(window_, fullscreen_);
      updatePointer();
      redraw_ = true;
      break;
    case WindowAction::Screenshot:
    case WindowAction::CrispScreenshot:
      if (!lastText_ && !lastVga_) break;
      title_.setNote(saveShown(action == WindowAction::CrispScreenshot), Clock::now());
      updateTitle();
      break;
    case WindowAction::Help:
      overlay_.toggleHelp();
      break;
    // The machine's pause and the sound's level matter once the show runs.
    case WindowAction::Pause:
      if (!textMode) setPaused(!paused_.load());
      break;
    case WindowAction::Mute:
      setVolume(volume_, !muted_);
      break;
    case WindowAction::VolumeUp:
    case WindowAction::VolumeDown:
      setVolume(volume_ + (action == WindowAction::VolumeUp ? VolumeStep : -VolumeStep), false);
      overlay_.showVolume(volume_, Clock::now());
      break;
    case WindowAction::None:
      break;
  }
  return true;
}

bool SdlHost::handleEvents(int timeoutMs, bool textMode) {
  SDL_Event event;
  bool got = nextEvent(event, timeoutMs);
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
      case SDL_KEYDOWN:
        // In text mode the keys that are no host's are the program's, Esc among them.
        if (!act(event.key, textMode) && textMode) {
          int code = dosKeyForKeyDown(event.key.keysym.sym, event.key.keysym.mod);
          if (code >= 0) keys_.push_back(code);
        }
        break;
      case SDL_MOUSEMOTION:
        pointerMoved_ = Clock::now();
        updatePointer();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_MOVED)
          rememberWindow();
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
  if (closed_ || escape_) {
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
    if (!handleEvents(20)) return false;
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
