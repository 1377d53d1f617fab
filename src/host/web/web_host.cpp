#include "host/web/web_host.h"

#include <emscripten.h>

#include <algorithm>

#include "host/terminal/text_screen.h"

namespace kv {

namespace {

// Fast mode hands control back to the page after this much work, so it can draw and take keys.
constexpr double FastYieldMs = 16.0;
// Host frames produced per call at most, so a long refill is posted in pieces.
constexpr size_t AudioPieceFrames = 4096;

// The page side (web/page.js). Each is told the frames the show has drawn, and returns true when
// Esc was pressed in the meantime.
EM_ASYNC_JS(int, webWaitFrame, (double frame), { return await Module.webHost.waitFrame(frame); });
EM_ASYNC_JS(int, webYield, (double frame), { return await Module.webHost.yieldToPage(frame); });
EM_JS(int, webEscapePressed, (double frame), { return Module.webHost.escapePressed(frame); });
EM_JS(void, webAudio, (const int16_t* stereo, int frames, int play),
      { Module.webHost.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + frames * 2), !!play); });
EM_JS(void, webAudioStop, (), { Module.webHost.audioStop(); });
// A null `rgba`: the frame looks as the one before it.
EM_JS(void, webPresent, (const uint8_t* rgba, int width, int height, double frame), {
  Module.webHost.present(rgba ? HEAPU8.subarray(rgba, rgba + width * height * 4) : null, width,
                         height, frame);
});

}  // namespace

WebHost::WebHost(HostOptions options) : Host(std::move(options)), fast_(options_.headless) {
  rgba_.resize(ScreenWidth * ScreenHeight * 4);
  audioBuffer_.resize(AudioPieceFrames * 2);
}

void WebHost::start(Pc& pc, AudioSource audio) {
  Host::start(pc, std::move(audio));
  lastYieldMs_ = emscripten_get_now();
}

void WebHost::stop() {
  webAudioStop();
}

void WebHost::produceAudio(size_t frames) {
  while (frames > 0) {
    size_t piece = std::min(frames, AudioPieceFrames);
    if (audio_) audio_(audioBuffer_.data(), piece);
    webAudio(audioBuffer_.data(), static_cast<int>(piece), !fast_);
    audioFrames_ += piece;
    frames -= piece;
  }
}

bool WebHost::waitRetrace(const Vga& vga) {
  if (!beforeRetrace(vga)) {
    present(vga);  // the --frames limit: the last frame stays on the page
    return false;
  }
  if (watcher_) watcher_();
  bool escape = false;
  double frame = static_cast<double>(vga.retraceCount());
  produceAudio(lockstep_.framesForRetrace());
  if (fast_) {
    escape = webEscapePressed(frame);
    // Only the frames drawn as control goes back to the page could be seen; the rest are skipped.
    if (!escape && emscripten_get_now() - lastYieldMs_ >= FastYieldMs) {
      present(vga);
      escape = webYield(frame);
      lastYieldMs_ = emscripten_get_now();
    }
  } else {
    escape = webWaitFrame(frame);
    if (!escape) present(vga);
  }
  if (escape) {
    pressEscape();
    return false;
  }
  return true;
}

void WebHost::present(const Vga& vga) {
  if (vga.retraceCount() == 0) return;  // nothing drawn yet
  double frame = static_cast<double>(vga.retraceCount());
  // A frame that shows what the page already shows (the holds) is not converted again.
  if (shownAny_ && vga.frameBuffer == shown_ && vga.dac == shownDac_) {
    webPresent(nullptr, ScreenWidth, ScreenHeight, frame);
    return;
  }
  shownAny_ = true;
  shown_ = vga.frameBuffer;
  shownDac_ = vga.dac;
  std::array<uint32_t, 256> palette;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* c = &vga.dac[i * 3];
    uint8_t rgba[4] = {dacTo8Bit(c[0]), dacTo8Bit(c[1]), dacTo8Bit(c[2]), 255};
    std::copy(rgba, rgba + 4, reinterpret_cast<uint8_t*>(&palette[i]));
  }
  auto* out = reinterpret_cast<uint32_t*>(rgba_.data());
  for (size_t i = 0; i < shown_.size(); ++i) out[i] = palette[shown_[i]];
  webPresent(rgba_.data(), ScreenWidth, ScreenHeight, frame);
}

EndScreenCells endScreenCells(const Vga& vga) {
  EndScreenCells cells;
  for (int row = 0; row < vga.cursorRow(); ++row) {
    for (int column = 0; column < TextColumns; ++column) {
      size_t at = static_cast<size_t>(row * TextColumns + column) * 2;
      cells.text += cp437ToUtf8(vga.textBuffer[at]);
      cells.attributes.push_back(vga.textBuffer[at + 1]);
    }
    cells.text += '\n';
  }
  return cells;
}

}  // namespace kv
