// The console of the two questions on the page: text goes to the page's terminal block, and keys
// come from the page (typed, or given as ?keys= in the address) one at a time.
// Thread rules: one thread; readKey waits through Asyncify while the page takes events.
#pragma once
#include <string_view>

#include "machine/dos.h"

namespace kv {

class WebConsole : public Console {
 public:
  void write(std::string_view text) override;
  // The next key's code (Esc is 1Bh); the page never ends the input.
  int readKey() override;
};

}  // namespace kv
