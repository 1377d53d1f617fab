// Register access on the card at one base port: select a voice or a register, then write or read
// its data; and the settling delay of six mix-control reads.
// Each access takes one of three routes, chosen once when the object is made:
// - straight to the card, when the card sits at this base port, the bus routes every port used
//   here to it, no tracer watches them and this thread holds the interrupt lock (Pc::cardAt):
//   the same accesses in the same order, without the bus and the lock check on each;
// - nowhere, when no device answers at any of them and no tracer watches: writes are lost and
//   reads give FFh, as the bus would have them;
// - else through the PC's I/O bus, port by port.
// Thread rules: an object made while this thread holds the interrupt lock is used only while it
// still holds it (the timer service, a block of the sample upload); one made without the lock goes
// through the bus, which takes the lock on each card access.
#pragma once
#include <cstdint>

#include "machine/gf1/gf1_registers.h"
#include "machine/pc.h"

namespace kv {

constexpr int CardDelayReads = 6;

class CardRegisters {
 public:
  CardRegisters(Pc& pc, uint16_t base) : bus_(pc.bus), base_(base) {
    card_ = base == pc.card.basePort() ? pc.cardAt(port(UsedPorts[0])) : nullptr;
    bool absent = true;
    for (uint16_t offset : UsedPorts) {
      uint16_t p = port(offset);
      if (card_ && !pc.reachesCard(p)) card_ = nullptr;
      absent = absent && !bus_.deviceAt(p) && !bus_.traced(p);
    }
    absent_ = absent;
  }

  uint16_t port(uint16_t offset) const { return static_cast<uint16_t>(base_ + offset); }
  void selectVoice(uint8_t voice) { out8(gf1::VoiceSelectPort, voice); }
  void selectRegister(uint8_t reg) { out8(gf1::RegisterSelectPort, reg); }
  // 8-bit registers take their value at the data high port.
  void writeByte(uint8_t reg, uint8_t value) {
    selectRegister(reg);
    out8(gf1::DataHighPort, value);
  }
  void writeWord(uint8_t reg, uint16_t value) {
    selectRegister(reg);
    out16(gf1::DataLowPort, value);
  }
  uint8_t readByte(uint8_t reg) {
    selectRegister(reg);
    return in8(gf1::DataHighPort);
  }
  uint16_t readWord(uint8_t reg) {
    selectRegister(reg);
    return in16(gf1::DataLowPort);
  }
  void delay() {
    for (int i = 0; i < CardDelayReads; ++i) in8(gf1::MixControlPort);
  }
  // One byte of sample memory at the DRAM I/O address (3X7h).
  void writeMemory(uint8_t value) { out8(gf1::DramPort, value); }
  // The route taken is straight to the card.
  bool direct() const { return card_ != nullptr; }

 private:
  // Every port offset the accesses above use.
  static constexpr uint16_t UsedPorts[] = {gf1::MixControlPort,     gf1::VoiceSelectPort,
                                           gf1::RegisterSelectPort, gf1::DataLowPort,
                                           gf1::DataHighPort,       gf1::DramPort};

  void out8(uint16_t offset, uint8_t value) {
    if (card_)
      card_->write8(offset, value);
    else if (!absent_)
      bus_.out8(port(offset), value);
  }
  void out16(uint16_t offset, uint16_t value) {
    if (card_)
      card_->write16(offset, value);
    else if (!absent_)
      bus_.out16(port(offset), value);
  }
  uint8_t in8(uint16_t offset) {
    if (card_) return card_->in8(port(offset));
    return absent_ ? 0xFF : bus_.in8(port(offset));
  }
  uint16_t in16(uint16_t offset) {
    if (card_) return card_->in16(port(offset));
    return absent_ ? 0xFFFF : bus_.in16(port(offset));
  }

  IoBus& bus_;
  uint16_t base_;
  Gf1* card_ = nullptr;
  bool absent_ = false;
};

}  // namespace kv
