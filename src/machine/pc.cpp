#include "machine/pc.h"

namespace kv {

Pc::Pc(RetraceSource& retrace, Console& console, uint16_t cardPort, std::filesystem::path folder)
    : vga(retrace), dos(console, std::move(folder)), card(cardPort) {
  bus.attach(keyboard, KeyboardDataPort, KeyboardDataPort);
  bus.attach(pic, PicCommandPort, PicMaskPort);
  bus.attach(pit, PitChannel0Port, PitControlPort);
  bus.attach(vga, InputStatusPort, InputStatusPort);
  bus.attach(cardPort_, cardPort, static_cast<uint16_t>(cardPort + 0x0F));
  bus.attach(cardPort_, static_cast<uint16_t>(cardPort + 0x100),
             static_cast<uint16_t>(cardPort + 0x10F));
  vector8_ = biosTimerHandler();
}

Pc::~Pc() = default;

void Pc::setVector8(InterruptHandler handler) {
  std::lock_guard lock(interruptLock_);
  vector8_ = handler;
  interruptsSinceVectorSet_ = 0;
}

void Pc::timerInterrupt() {
  std::lock_guard lock(interruptLock_);
  if (!pic.lineOpen(0)) return;
  ++interruptsSinceVectorSet_;
  vector8_();
}

// Stands in for the BIOS's own IRQ 0 handler: counts the time-of-day tick and ends the interrupt.
void Pc::biosTimer(void* self) {
  Pc& pc = *static_cast<Pc*>(self);
  ++pc.biosTicks_;
  pc.bus.out8(PicCommandPort, EndOfInterrupt);
}

void Pc::setCardTracer(IoTracer tracer) {
  std::lock_guard lock(interruptLock_);
  cardTracer_ = std::move(tracer);
}

Gf1* Pc::cardAt(uint16_t port) {
  if (!reachesCard(port) || !interruptLock_.heldHere()) return nullptr;
  return cardTracer_ ? nullptr : &card;  // read under the lock, as setCardTracer writes it
}

template <class Access>
auto Pc::LockedCardPort::locked(Access access) {
  if (pc_.interruptLock_.heldHere()) return access();
  std::lock_guard lock(pc_.interruptLock_);
  return access();
}

uint8_t Pc::LockedCardPort::in8(uint16_t port) {
  return locked([&] {
    uint8_t value = pc_.card.in8(port);
    pc_.traceCard(IoAccess::Read8, port, value);
    return value;
  });
}
void Pc::LockedCardPort::out8(uint16_t port, uint8_t value) {
  locked([&] {
    pc_.card.out8(port, value);
    pc_.traceCard(IoAccess::Write8, port, value);
  });
}
uint16_t Pc::LockedCardPort::in16(uint16_t port) {
  return locked([&] {
    uint16_t value = pc_.card.in16(port);
    pc_.traceCard(IoAccess::Read16, port, value);
    return value;
  });
}
void Pc::LockedCardPort::out16(uint16_t port, uint16_t value) {
  locked([&] {
    pc_.card.out16(port, value);
    pc_.traceCard(IoAccess::Write16, port, value);
  });
}

}  // namespace kv
