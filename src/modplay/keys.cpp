#include "modplay/keys.h"

namespace kv::modplay {

namespace {

struct CharCommand {
  char ch;
  Command command;
};
// As openmpt123 and xmp have them, in both cases where letters.
constexpr std::array<CharCommand, 22> CharCommands = {{
    {'q', Command::Quit},
    {'Q', Command::Quit},
    {' ', Command::Pause},
    {'n', Command::NextFile},
    {'N', Command::NextFile},
    {'p', Command::PreviousFile},
    {'P', Command::PreviousFile},
    {'<', Command::PreviousSubsong},
    {',', Command::PreviousSubsong},  // < without Shift
    {'>', Command::NextSubsong},
    {'.', Command::NextSubsong},
    {'+', Command::VolumeUp},
    {'=', Command::VolumeUp},  // + without Shift on most layouts
    {'-', Command::VolumeDown},
    {'[', Command::StereoNarrower},
    {']', Command::StereoWider},
    {'l', Command::ToggleLoop},
    {'L', Command::ToggleLoop},
    {'v', Command::ToggleVoices},
    {'V', Command::ToggleVoices},
    {'h', Command::Help},
    {'?', Command::Help},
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
    case KeyKind::Down:
      return Command::Back10Seconds;
    case KeyKind::Up:
      return Command::On10Seconds;
    case KeyKind::Char:
      if (key.ch >= '1' && key.ch <= '8') return Command::ToggleChannel;
      for (const CharCommand& c : CharCommands)
        if (key.ch == uint8_t(c.ch)) return c.command;
      return Command::None;
    default:
      return Command::None;
  }
}

}  // namespace kv::modplay
