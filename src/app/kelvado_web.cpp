// kelvado in a browser: the intro on the virtual PC with the page as its host (src/host/web),
// wired as kelvado.cpp wires a run. The page passes its address parameters as arguments (--fast
// for virtual time, --frames N); when the program ends, the page shows the end screen. As the
// show composes each page of the invitation, its text goes to the page for screen readers. While
// the page shows its Card view, each frame goes with the card's voices at that frame's time.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/card_port_setting.h"
#include "app/numbers.h"
#include "assets/assets.h"
#include "clock/audio_clock.h"
#include "control/startup.h"
#include "data/program.h"
#include "host/web/web_console.h"
#include "host/web/web_host.h"
#include "player/player.h"
#include "player/voice_lanes.h"

namespace {

EM_JS(void, webEnd,
      (const char* text, const uint8_t* attributes, int cells, int exitCode, const char* problem), {
        Module.webHost.end(UTF8ToString(text), HEAPU8.slice(attributes, attributes + cells),
                           exitCode, UTF8ToString(problem));
      });
EM_JS(void, webFail, (const char* message), { Module.webHost.fail(UTF8ToString(message)); });
EM_JS(void, webPage, (const char* text), { Module.webHost.page(UTF8ToString(text)); });
EM_JS(int, webWantsLanes, (), { return Module.webHost.wantsLanes() ? 1 : 0; });
EM_JS(void, webLanes, (const char* json, int channels, double frame),
      { Module.webHost.lanes(UTF8ToString(json), channels, frame); });

// The card's voices for the frame of this retrace, as the sound made up to the retrace leaves
// them. Only the voice registers are read, no port: the card, its sound and the trace stay as
// they are.
void sendLanes(const kv::Program& program) {
  std::string json = kv::voiceLanesJson(kv::voiceLanes(program.player, program.pc.card.state()));
  webLanes(json.c_str(), kv::activeChannels(program.player),
           static_cast<double>(program.pc.vga.retraceCount()));
}

// Page `index` of the invitation as UTF-8, lines ended by '\n'. The page font keeps æøå ÆØÅ,
// the two faces and the disc at the codes of [ \ ] { | } < > ^; they are turned back here.
std::string pageText(int index) {
  const uint8_t* p = kv::TextPages.data();
  const uint8_t* end = p + kv::TextPages.size();
  for (int passed = 0; passed < index && p < end; ++p)
    if (*p == 0) ++passed;
  std::string text;
  for (; p < end && *p != 0; ++p) {
    switch (*p) {
      case 0x5B:
        text += "Æ";
        break;
      case 0x5C:
        text += "Ø";
        break;
      case 0x5D:
        text += "Å";
        break;
      case 0x7B:
        text += "æ";
        break;
      case 0x7C:
        text += "ø";
        break;
      case 0x7D:
        text += "å";
        break;
      case 0x3E:
        text += "☺";
        break;
      case 0x3C:
        text += "☹";
        break;
      case 0x5E:
        text += "●";
        break;
      default:
        text += static_cast<char>(*p);
    }
  }
  return text;
}

// The options the page can give; an empty string when they are fine, else what is wrong.
std::string parseArguments(int argc, char** argv, kv::HostOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--fast") {
      options.headless = true;
    } else if (argument == "--frames" && i + 1 < argc) {
      std::string text = argv[++i];
      std::optional<uint64_t> n = kv::positiveNumber(text);
      if (!n) return "frames needs a positive whole number, not '" + text + "'";
      options.frames = *n;
    } else {
      return "unknown option: " + argument;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  kv::HostOptions options;
  std::string badOption = parseArguments(argc, argv, options);
  if (!badOption.empty()) {
    webFail(badOption.c_str());
    return 2;
  }
  kv::WebHost host(options);
  kv::WebConsole console;
  kv::CardPortSetting card = kv::cardPortSetting(std::getenv("ULTRASND"), kv::PortTable);
  if (!card.warning.empty()) std::fprintf(stderr, "kelvado: %s\n", card.warning.c_str());
  auto pc = std::make_unique<kv::Pc>(host, console, card.port);
  kv::AudioClock clock(*pc, kv::HostAudioRateHz);
  // Fast, nobody hears the card (the page plays nothing): no mixing, no resampling.
  clock.setUnheard(options.headless);
  auto program = std::make_unique<kv::Program>(*pc);
  // The show moves its page number on as it composes a page: that page is the one before it.
  uint16_t pageIndex = program->show.state.pageIndex;
  host.watchRetraces([&program, &pageIndex] {
    if (webWantsLanes()) sendLanes(*program);
    uint16_t now = program->show.state.pageIndex;
    if (now == pageIndex) return;
    pageIndex = now;
    webPage(pageText((now + kv::PageCount - 1) % kv::PageCount).c_str());
  });
  host.start(*pc, [&clock](int16_t* stereo, size_t frames) { clock.produce(stereo, frames); });
  int exitCode = 0;
  try {
    kv::runProgram(*program);
  } catch (const kv::ProgramExit& end) {
    exitCode = end.code;
  } catch (const std::exception& e) {
    host.stop();
    webFail(e.what());
    return 1;
  }
  host.stop();
  std::string problem = clock.failed() ? clock.error() : std::string();
  if (!problem.empty()) exitCode = 1;
  kv::EndScreenCells screen = kv::endScreenCells(pc->vga);
  webEnd(screen.text.c_str(), screen.attributes.data(), static_cast<int>(screen.attributes.size()),
         exitCode, problem.c_str());
  return exitCode;
}
