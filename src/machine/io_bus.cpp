#include "machine/io_bus.h"

#include <algorithm>

namespace kv {

void IoBus::attach(IoDevice& device, uint16_t first, uint16_t last) {
  ranges_.push_back({&device, first, last});
  rebuildLowPorts();
}

void IoBus::detach(IoDevice& device) {
  std::erase_if(ranges_, [&](const Range& r) { return r.device == &device; });
  rebuildLowPorts();
}

void IoBus::rebuildLowPorts() {
  for (uint16_t port = 0; port < LowPorts; ++port) low_[port] = findInRanges(port);
}

void IoBus::setTracer(IoTracer tracer, uint16_t first, uint16_t last) {
  tracer_ = std::move(tracer);
  traceFirst_ = first;
  traceLast_ = last;
}

IoDevice* IoBus::findInRanges(uint16_t port) const {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (port >= it->first && port <= it->last) return it->device;
  return nullptr;
}

uint8_t IoBus::in8(uint16_t port) {
  IoDevice* d = find(port);
  uint8_t v = d ? d->in8(port) : 0xFF;
  trace(IoAccess::Read8, port, v);
  return v;
}

void IoBus::out8(uint16_t port, uint8_t value) {
  if (IoDevice* d = find(port)) d->out8(port, value);
  trace(IoAccess::Write8, port, value);
}

uint16_t IoBus::in16(uint16_t port) {
  IoDevice* d = find(port);
  uint16_t v = d ? d->in16(port) : 0xFFFF;
  trace(IoAccess::Read16, port, v);
  return v;
}

void IoBus::out16(uint16_t port, uint16_t value) {
  if (IoDevice* d = find(port)) d->out16(port, value);
  trace(IoAccess::Write16, port, value);
}

}  // namespace kv
