/*
 * Keeps the bus's port-to-device routing: attach and detach edit the list of ranges, then refill
 * the lookup table for ports below 400h, where the latest matching range wins because the search
 * runs backwards.
 */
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
  // Redone after each change so find's table agrees with ranges_; ports from 400h up are searched
  // in ranges_ on every access instead.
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

}  // namespace kv
