// A PC with no display and no console, for everything that drives the card, the timer and DOS
// without a show: modplay, the fuzz target, benchmarks, tools and test rigs. Its retrace never
// waits and its console reads end of input at once.
#pragma once
#include <filesystem>
#include <string_view>
#include <utility>

#include "machine/pc.h"

namespace kv {

struct NoRetrace final : RetraceSource {
  bool waitRetrace(const Vga&) override { return true; }
};

struct NoConsole final : Console {
  void write(std::string_view) override {}
  int readKey() override { return EndOfInput; }
};

struct BarePc {
  explicit BarePc(uint16_t cardPort = DefaultCardPort, std::filesystem::path folder = ".")
      : pc(retrace, console, cardPort, std::move(folder)) {}
  // Declared before the PC, which refers to them.
  NoRetrace retrace;
  NoConsole console;
  Pc pc;
};

}  // namespace kv
