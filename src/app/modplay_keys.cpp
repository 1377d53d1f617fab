#include "app/modplay_keys.h"

#include <array>

namespace kv::modplay {

namespace {

struct CharCommand {
  char ch;
  Command command;
};
// As openmpt123 and xmp have them, in both cases.
constexpr std::array<CharCommand, 7> CharCommands = {{
    {'q', Command::Quit},
    {'Q', Command::Quit},
    {' ', Command::Pause},
    {'n', Command::NextFile},
    {'N', Command::NextFile},
    {'p', Command::PreviousFile},
    {'P', Command::PreviousFile},
}};

}  // namespace

Command commandFor(const Key& key) {
  switch (key.kind) {
    case KeyKind::Escape:
      return Command::Quit;
    case KeyKind::Left:
      return Command::PreviousPosition;
    case KeyKind::Right:
      return Command::NextPosition;
    case KeyKind::Char:
      for (const CharCommand& c : CharCommands)
        if (key.ch == uint8_t(c.ch)) return c.command;
      return Command::None;
    default:
      return Command::None;
  }
}

}  // namespace kv::modplay
