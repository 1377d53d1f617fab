// The --trace output: every card port access and every row tick, one line each.
//   <interrupt> w8|w16|r8|r16 <port-hex> <value-hex>
//   row <interrupt> <position> <pattern> <row>
// <interrupt> counts the timer interrupts since the player installed its handler (0 before).
// Thread rules: lines come from the foreground and from the audio thread, always inside the PC's
// interrupt lock (card accesses through its card tracer, row ticks from the timer handler), so
// they are written in the order the card saw them. A failed write is recorded, never thrown;
// failed() may be read from any thread. The file is written under a temporary name and renamed
// into place by finish() (see OutputFile).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "data/channel_state.h"
#include "machine/pc.h"
#include "output/output_file.h"

namespace kv {

class TraceWriter {
 public:
  // Creates the temporary file; throws std::runtime_error("path: reason") when it cannot.
  explicit TraceWriter(const std::string& path);
  // Detaches from the machine and finishes the file unless finish() or discard() came first.
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Traces the accesses to the card's ports on this machine's bus.
  void attach(Pc& pc);
  void access(IoAccess access, uint16_t port, uint16_t value);
  void row(unsigned position, unsigned pattern, unsigned row);
  // Makes the player report its row ticks here.
  void observeRows(PlayerData& player);

  // Sends the buffered lines to the file; false once any write has failed.
  bool flush();
  // Stops tracing, closes the file and renames it into place. Returns the first error
  // ("path: reason"), or an empty string when the trace is complete.
  std::string finish();
  // Stops tracing and drops the file: an earlier file keeps its place.
  void discard();
  bool failed() const { return file_.failed(); }
  std::string error() const { return file_.error(); }

 private:
  uint64_t interrupt() const;
  void detach();
  OutputFile file_;
  std::mutex mutex_;
  Pc* pc_ = nullptr;
};

}  // namespace kv
