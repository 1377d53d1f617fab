// What the keys do while modplay plays.
#pragma once
#include "host/terminal/key_reader.h"

namespace kv::modplay {

enum class Command { None, Quit, Pause, PreviousPosition, NextPosition, PreviousFile, NextFile };

Command commandFor(const Key& key);

}  // namespace kv::modplay
