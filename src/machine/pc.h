// The virtual PC: the devices on the I/O bus, the DOS services, the interrupt vector 8 and the
// exclusion between the foreground program and the timer interrupt.
// Thread rules: the foreground runs the program; the audio clock thread (or, headless, the
// foreground between frames) calls timerInterrupt() and renders the card. Both take
// interruptLock(): "disable interrupts" in the program is holding that lock. Card port accesses
// from either side take it too, so the card never changes while it renders.
#pragma once
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "machine/dos.h"
#include "machine/gf1/gf1.h"
#include "machine/io_bus.h"
#include "machine/pc_devices.h"
#include "machine/vga.h"

namespace kv {

constexpr uint16_t DefaultCardPort = 0x220;

class Pc {
 public:
  Pc(RetraceSource& retrace, Console& console, uint16_t cardPort = DefaultCardPort,
     std::filesystem::path folder = ".");
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  IoBus bus;
  Vga vga;
  KeyboardController keyboard;
  Pic pic;
  Pit pit;
  Dos dos;
  Gf1 card;

  // CLI / STI.
  void disableInterrupts() { interruptLock_.lock(); }
  void enableInterrupts() { interruptLock_.unlock(); }
  std::recursive_mutex& interruptLock() { return interruptLock_; }

  // Interrupt vector 8 (IRQ 0). At power-on it holds the system's own handler (biosTimerHandler).
  InterruptHandler vector8() const { return vector8_; }
  void setVector8(InterruptHandler handler);
  InterruptHandler biosTimerHandler() { return {&Pc::biosTimer, this}; }

  // One interrupt from timer channel 0, delivered when IRQ 0 is open in the interrupt controller.
  // Called by the audio clock; takes the interrupt lock.
  void timerInterrupt();
  // Interrupts delivered since vector 8 was last set (the player's interrupt count), and the
  // number of times the system's own handler ran.
  uint64_t interruptsSinceVectorSet() const { return interruptsSinceVectorSet_; }
  uint64_t biosTicks() const { return biosTicks_; }

  // Told of every card port access inside the interrupt lock, after the access (reads carry the
  // value read), so that accesses from both threads come in the order the card saw them. An
  // empty tracer stops tracing.
  void setCardTracer(IoTracer tracer);

 private:
  // Locks the interrupt lock around every card access, except from inside the interrupt, whose
  // thread holds it already.
  class LockedCardPort : public IoDevice {
   public:
    explicit LockedCardPort(Pc& pc) : pc_(pc) {}
    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    uint16_t in16(uint16_t port) override;
    void out16(uint16_t port, uint16_t value) override;

   private:
    template <class Access>
    auto locked(Access access);
    Pc& pc_;
  };
  static void biosTimer(void* self);
  void traceCard(IoAccess access, uint16_t port, uint16_t value) const {
    if (cardTracer_) cardTracer_(access, port, value);
  }

  std::recursive_mutex interruptLock_;
  // The thread running the interrupt handler, while it runs (it holds interruptLock_).
  std::atomic<std::thread::id> interruptThread_{};
  LockedCardPort cardPort_{*this};
  IoTracer cardTracer_;
  InterruptHandler vector8_;
  uint64_t interruptsSinceVectorSet_ = 0;
  uint64_t biosTicks_ = 0;
};

}  // namespace kv
