// The virtual PC: the devices on the I/O bus, the DOS services, the interrupt vector 8 and the
// exclusion between the foreground program and the timer interrupt.
// Thread rules: the foreground runs the program; the audio clock thread (or, headless, the
// foreground between frames) calls timerInterrupt() and renders the card. Both take
// interruptLock(): "interrupts off" in the program is holding that lock (InterruptsOff). Card
// port accesses from either side take it too, so the card never changes while it renders; a
// thread that holds it already (the handler's, or the program's with interrupts off) goes
// straight through.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "machine/dos.h"
#include "machine/gf1/gf1.h"
#include "machine/io_bus.h"
#include "machine/pc_devices.h"
#include "machine/vga.h"

namespace kv {

// The card's base port as it leaves the factory, 220h: the machine's card, the player's port
// until set-up, and the port kept when the menu or ULTRASND gives none.
constexpr uint16_t DefaultCardPort = 0x220;

// The lock behind "interrupts off". It knows the thread that holds it: that thread may take it
// again (the handler's card accesses nest inside it), and heldHere() lets a card access on that
// thread skip it altogether.
class InterruptLock {
 public:
  void lock() {
    if (heldHere()) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(thisThread(), std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ > 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holding thread can find its own mark here; any other sees another mark or none.
  bool heldHere() const { return owner_.load(std::memory_order_relaxed) == thisThread(); }

 private:
  // A mark of the calling thread: the address of a variable each thread has its own copy of
  // (cheaper to get than std::this_thread::get_id()).
  static const void* thisThread() {
    static thread_local char mark;
    return &mark;
  }
  std::mutex mutex_;
  std::atomic<const void*> owner_{nullptr};
  unsigned depth_ = 0;  // the owner's nesting, touched only by the owner
};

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

  // Held by the timer interrupt while it runs and by the program with interrupts off.
  InterruptLock& interruptLock() { return interruptLock_; }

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

  // The card itself, when an access to `port` would reach it and do nothing else on the way: the
  // bus routes the port to the card, no tracer watches it, and this thread holds the interrupt
  // lock (so nothing else touches the card meanwhile). Null otherwise: go through the bus. The
  // answer holds while this thread keeps the lock and the bus is not re-attached.
  Gf1* cardAt(uint16_t port);
  // The bus routes `port` to the card and no bus tracer watches it (what cardAt asks of each
  // further port once it has given the card for one).
  bool reachesCard(uint16_t port) const {
    return bus.deviceAt(port) == &cardPort_ && !bus.traced(port);
  }
  // Takes the card off the bus: its ports then answer as empty ones do (reads FFh, writes lost),
  // as on a PC without the card. For a machine whose sound nobody hears (the song's schedule).
  void unplugCard() { bus.detach(cardPort_); }

 private:
  // Takes the interrupt lock around every card access, unless this thread holds it already.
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

  InterruptLock interruptLock_;
  LockedCardPort cardPort_{*this};
  IoTracer cardTracer_;
  InterruptHandler vector8_;
  uint64_t interruptsSinceVectorSet_ = 0;
  uint64_t biosTicks_ = 0;
};

// CLI for the life of the guard, then STI: the program's critical sections, where neither the
// timer interrupt nor the card's rendering may run.
class InterruptsOff {
 public:
  explicit InterruptsOff(Pc& pc) : lock_(pc.interruptLock()) {}
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  std::lock_guard<InterruptLock> lock_;
};

}  // namespace kv
