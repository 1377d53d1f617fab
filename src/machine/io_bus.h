// The virtual PC's I/O bus: byte and word port access routed to the device that owns the port.
// A port without a device reads FFh and ignores writes, as on a PC.
// Thread rules: the bus itself holds no locks; devices used from two threads lock themselves.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv {

// A device behind a range of ports. Word access defaults to two byte accesses (low port first),
// which is what an ISA word cycle to an 8-bit device does.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t in16(uint16_t port) {
    uint8_t low = in8(port);
    return static_cast<uint16_t>(low | in8(static_cast<uint16_t>(port + 1)) << 8);
  }
  virtual void out16(uint16_t port, uint16_t value) {
    out8(port, static_cast<uint8_t>(value));
    out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
};

enum class IoAccess : uint8_t { Write8, Write16, Read8, Read16 };

// Called for every access to a traced port range, after the access (reads carry the value read).
using IoTracer = std::function<void(IoAccess access, uint16_t port, uint16_t value)>;

class IoBus {
 public:
  // Attaches a device to ports first..last (inclusive). Later attachments win over earlier ones.
  void attach(IoDevice& device, uint16_t first, uint16_t last);
  void detach(IoDevice& device);
  // Traces accesses to ports first..last; an empty tracer stops tracing.
  void setTracer(IoTracer tracer, uint16_t first = 0, uint16_t last = 0xFFFF);

  uint8_t in8(uint16_t port) {
    IoDevice* d = find(port);
    uint8_t v = d ? d->in8(port) : 0xFF;
    trace(IoAccess::Read8, port, v);
    return v;
  }
  void out8(uint16_t port, uint8_t value) {
    if (IoDevice* d = find(port)) d->out8(port, value);
    trace(IoAccess::Write8, port, value);
  }
  uint16_t in16(uint16_t port) {
    IoDevice* d = find(port);
    uint16_t v = d ? d->in16(port) : 0xFFFF;
    trace(IoAccess::Read16, port, v);
    return v;
  }
  void out16(uint16_t port, uint16_t value) {
    if (IoDevice* d = find(port)) d->out16(port, value);
    trace(IoAccess::Write16, port, value);
  }

  // The device an access to `port` reaches (null: none answers), and whether a tracer sees it:
  // for callers that route many accesses to one device at once.
  IoDevice* deviceAt(uint16_t port) const { return find(port); }
  bool traced(uint16_t port) const { return tracer_ && port >= traceFirst_ && port <= traceLast_; }

 private:
  struct Range {
    IoDevice* device;
    uint16_t first, last;
  };
  IoDevice* find(uint16_t port) const { return port < LowPorts ? low_[port] : findInRanges(port); }
  IoDevice* findInRanges(uint16_t port) const;
  void trace(IoAccess access, uint16_t port, uint16_t value) const {
    if (traced(port)) tracer_(access, port, value);
  }
  // The device of each port below 400h (the ISA ports every device here uses), kept from ranges_.
  static constexpr uint16_t LowPorts = 0x400;
  void rebuildLowPorts();
  std::array<IoDevice*, LowPorts> low_{};
  std::vector<Range> ranges_;
  IoTracer tracer_;
  uint16_t traceFirst_ = 0, traceLast_ = 0xFFFF;
};

// Test helper and trace source: remembers every access as (access, port, value).
struct IoRecord {
  IoAccess access;
  uint16_t port;
  uint16_t value;
  bool operator==(const IoRecord&) const = default;
};

}  // namespace kv
