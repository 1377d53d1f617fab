// What the keys do while modplay plays, and the help panel that lists them.
#pragma once
#include <array>
#include <string_view>

#include "host/terminal/key_reader.h"

namespace kv::modplay {

enum class Command {
  None,
  Quit,
  Pause,
  PreviousPosition,
  NextPosition,
  PreviousFile,
  NextFile,
  PreviousSubsong,
  NextSubsong,
  Back10Seconds,
  On10Seconds,
  VolumeUp,
  VolumeDown,
  StereoNarrower,
  StereoWider,
  ToggleLoop,
  ToggleVoices,
  Help,
  ToggleChannel,  // Key::ch '1'..'8': channel 1..8
};

Command commandFor(const Key& key);

// The help panel: one line per key, each within 80 columns (wrapped on narrower terminals).
constexpr std::array<std::string_view, 15> HelpLines = {
    "Keys:",
    "  q, Esc        quit",
    "  Space         pause / go on",
    "  Left, Right   previous / next order position",
    "  Down, Up      10 seconds back / on through the song",
    "  p, n          previous / next file",
    "  <, >          previous / next song of the order list (shown as song 2/4)",
    "  +, -          louder / quieter (2 dB a step, shown as vol)",
    "  [, ]          narrower / wider stereo (0 mono .. 100 full, shown as st)",
    "  1 .. 8        mute / unmute that channel (x in the meter)",
    "  l             loop the song on / off (shown as loop)",
    "  v             the card's voices, one line each, or the status line",
    "  h, ?          this help",
    "Ctrl-C ends modplay with exit status 130; Ctrl-Z suspends it.",
    "Volume, stereo, loop and mutes carry on to the next file.",
};

}  // namespace kv::modplay
