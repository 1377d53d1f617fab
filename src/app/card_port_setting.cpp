/*
 * Splits the ULTRASND value at its commas, turns the three-hex-digit port field into a number, and
 * accepts the port only when the menu lists it. Every refusal keeps fallbackPort and sets one
 * warning line saying why.
 */
#include "app/card_port_setting.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kv {

namespace {

bool allOf(std::string_view text, bool (*digit)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), digit);
}
bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool decimalDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string hex(uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "%Xh", port);
  return text;
}

}  // namespace

CardPortSetting cardPortSetting(const char* ultrasnd, std::span<const uint16_t> menuPorts,
                                uint16_t fallbackPort) {
  CardPortSetting setting{fallbackPort, {}};
  if (!ultrasnd || !*ultrasnd) return setting;
  std::string_view value(ultrasnd);
  // Built once before the checks so that both kinds of warning end with the same fallback port.
  const std::string stays = "; the card stays at " + hex(fallbackPort);

  // PORT (three hex digits), then up to four decimal fields (the DMA channels and IRQs).
  std::string_view rest = value;
  size_t comma = rest.find(',');
  std::string_view portField = rest.substr(0, comma);
  bool wellFormed = portField.size() == 3 && allOf(portField, hexDigit);
  int fields = 1;
  while (wellFormed && comma != std::string_view::npos) {
    rest = rest.substr(comma + 1);
    comma = rest.find(',');
    // Each later field must be non-empty and all decimal, and ++fields rejects a sixth field. So
    // 240,1,1,5,5 ends with fields at 5, while a trailing comma or an empty field, as in 220,,1,
    // fails.
    wellFormed = allOf(rest.substr(0, comma), decimalDigit) && ++fields <= 5;
  }
  if (!wellFormed) {
    setting.warning = "ULTRASND=" + std::string(value) +
                      " is not of the form PORT,DMA,DMA,IRQ,IRQ (such as 220,1,1,5,5)" + stays;
    return setting;
  }
  uint16_t port = 0;
  for (char c : portField)
    port = static_cast<uint16_t>(port * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
  if (std::find(menuPorts.begin(), menuPorts.end(), port) == menuPorts.end()) {
    setting.warning =
        "ULTRASND names port " + hex(port) + ", which the port menu cannot select" + stays;
    return setting;
  }
  setting.port = port;
  return setting;
}

}  // namespace kv
