#include "app/trace.h"

#include <cstdio>

namespace kv {

TraceWriter::TraceWriter(const std::string& path) : file_(path) {}

TraceWriter::~TraceWriter() {
  finish();
}

void TraceWriter::detach() {
  if (pc_) pc_->setCardTracer(nullptr);
  pc_ = nullptr;
}

std::string TraceWriter::finish() {
  detach();
  std::lock_guard lock(mutex_);
  return file_.finish();
}

bool TraceWriter::flush() {
  std::lock_guard lock(mutex_);
  return file_.flush();
}

void TraceWriter::discard() {
  detach();
  std::lock_guard lock(mutex_);
  file_.discard();
}

void TraceWriter::attach(Pc& pc) {
  pc_ = &pc;
  pc.setCardTracer([this](IoAccess a, uint16_t port, uint16_t value) { access(a, port, value); });
}

void TraceWriter::observeRows(PlayerData& player) {
  player.rowObserver = {[](void* self, uint16_t position, uint8_t pattern, uint16_t row) {
                          static_cast<TraceWriter*>(self)->row(position, pattern, row);
                        },
                        this};
}

uint64_t TraceWriter::interrupt() const {
  if (!pc_ || pc_->vector8() == pc_->biosTimerHandler()) return 0;
  return pc_->interruptsSinceVectorSet();
}

void TraceWriter::access(IoAccess access, uint16_t port, uint16_t value) {
  static constexpr const char* Names[] = {"w8", "w16", "r8", "r16"};
  char line[64];
  int n = std::snprintf(line, sizeof line, "%llu %s %x %x\n",
                        static_cast<unsigned long long>(interrupt()),
                        Names[static_cast<int>(access)], port, value);
  std::lock_guard lock(mutex_);
  file_.write(line, static_cast<size_t>(n));
}

void TraceWriter::row(unsigned position, unsigned pattern, unsigned row) {
  char line[80];
  int n = std::snprintf(line, sizeof line, "row %llu %u %u %u\n",
                        static_cast<unsigned long long>(interrupt()), position, pattern, row);
  std::lock_guard lock(mutex_);
  file_.write(line, static_cast<size_t>(n));
}

}  // namespace kv
