#include "host/web/web_console.h"

#include <emscripten.h>

namespace kv {

namespace {
// The text is code page 437; the questions use only its ASCII half.
EM_JS(void, webWrite, (const char* text, int length), {
  Module.webHost.write(String.fromCharCode.apply(null, HEAPU8.subarray(text, text + length)));
});
EM_ASYNC_JS(int, webReadKey, (), { return await Module.webHost.readKey(); });
}  // namespace

void WebConsole::write(std::string_view text) {
  webWrite(text.data(), static_cast<int>(text.size()));
}

int WebConsole::readKey() {
  return webReadKey();
}

}  // namespace kv
