#include "app/trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kv {

TraceWriter::TraceWriter(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error(path + ": " + std::strerror(errno));
}

TraceWriter::~TraceWriter() {
  if (pc_) pc_->setCardTracer(nullptr);
  std::fclose(file_);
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
  static constexpr const char* names[] = {"w8", "w16", "r8", "r16"};
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%llu %s %x %x\n", static_cast<unsigned long long>(interrupt()),
               names[static_cast<int>(access)], port, value);
}

void TraceWriter::row(unsigned position, unsigned pattern, unsigned row) {
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "row %llu %u %u %u\n", static_cast<unsigned long long>(interrupt()), position,
               pattern, row);
}

}  // namespace kv
