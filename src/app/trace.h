// The --trace output: every card port access and every row tick, one line each.
//   <interrupt> w8|w16|r8|r16 <port-hex> <value-hex>
//   row <interrupt> <position> <pattern> <row>
// <interrupt> counts the timer interrupts since the player installed its handler (0 before).
// Thread rules: lines come from the foreground and from the audio thread, always inside the PC's
// interrupt lock (card accesses through its card tracer, row ticks from the timer handler), so
// they are written in the order the card saw them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "data/channel_state.h"
#include "platform/pc.h"

namespace kv {

class TraceWriter {
 public:
  // Opens the file; throws std::runtime_error naming it when it cannot be created.
  explicit TraceWriter(const std::string& path);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Traces the accesses to the card's ports on this machine's bus.
  void attach(Pc& pc);
  void access(IoAccess access, uint16_t port, uint16_t value);
  void row(unsigned position, unsigned pattern, unsigned row);
  // Makes the player report its row ticks here.
  void observeRows(PlayerData& player);

 private:
  uint64_t interrupt() const;
  std::FILE* file_;
  std::mutex mutex_;
  Pc* pc_ = nullptr;
};

}  // namespace kv
