/*
 * Checks the card port accesses the player's voice phases make by recording them during timer
 * interrupts or a direct run of the restart phase, then comparing them with sequences built by
 * Expect. Expect follows the card code's protocol: a voice select, then a register select followed
 * by an 8- or 16-bit data access, with addresses split over two registers and pauses made of
 * base-port reads. voicePart cuts a recording down to one voice's accesses in one pass, so each
 * test can check a single voice. The cases cover the ramp-down before a note, restarts with and
 * without loop registers, direct volume writes against ramps, muting by channel mask, sample swaps
 * that continue from a read-back position, and sample offsets.
 */
#include <gtest/gtest.h>

#include "player_rig.h"

namespace kv::test {
namespace {

using enum IoAccess;
// The card's port base; every port below, in Expect, voicePart and PositionCard, is an offset from
// it.
constexpr uint16_t Base = 0x220;

// Expected card accesses, written as the card code writes them.
struct Expect {
  // The accesses in order; each builder appends and returns *this, so one voice's work chains in a
  // single expression.
  std::vector<IoRecord> r;
  Expect& select(int voice) { return add({Write8, Base + 0x102, uint16_t(voice)}); }
  // The register number goes to Base+0x103, then the 8-bit value to Base+0x105.
  Expect& byte(uint8_t reg, uint8_t v) {
    return add({Write8, Base + 0x103, reg}).add({Write8, Base + 0x105, v});
  }
  // Same register select, but the value is a 16-bit write to Base+0x104.
  Expect& word(uint8_t reg, uint16_t v) {
    return add({Write8, Base + 0x103, reg}).add({Write16, Base + 0x104, v});
  }
  Expect& read(uint8_t reg, uint16_t v) {
    return add({Write8, Base + 0x103, reg}).add({Read16, Base + 0x104, v});
  }
  // An address spreads over highReg and highReg+1: first the bits from 7 up, then the low 7 bits
  // shifted to the top of the second word. For example, 0x12345 gives 0x246 and 0x8A00.
  Expect& address(uint8_t highReg, uint32_t a) {
    return word(highReg, uint16_t(a >> 7)).word(uint8_t(highReg + 1), uint16_t((a & 0x7F) << 9));
  }
  // Six byte reads of the base port; withoutDelayValues zeroes their values so they compare by
  // port only.
  Expect& delay() {
    for (int i = 0; i < 6; ++i) add({Read8, Base, 0});
    return *this;
  }
  Expect& add(IoRecord rec) {
    r.push_back(rec);
    return *this;
  }
};

// The delay reads' values are whatever the card returns; they are compared by port only.
std::vector<IoRecord> withoutDelayValues(std::vector<IoRecord> records) {
  for (auto& rec : records)
    if (rec.access == Read8 && rec.port == Base) rec.value = 0;
  return records;
}

template <typename Run>
std::vector<IoRecord> card(PlayerRig& rig, Run run) {
  // Expect builds these reads with value 0, so the recording must be cleared the same way before
  // comparing.
  return withoutDelayValues(recordCard(rig, run));
}

// The accesses that follow the selection of `voice` in the given pass (0 first, 1 second).
std::vector<IoRecord> voicePart(const std::vector<IoRecord>& all, int voice, int pass = 0) {
  std::vector<IoRecord> out;
  // seen counts selections of voice, so pass 1 is the slice that follows its second select.
  int seen = -1;
  bool in = false;
  for (const IoRecord& rec : all) {
    if (rec.access == Write8 && rec.port == Base + 0x102) {
      if (rec.value == voice) ++seen;
      in = rec.value == voice && seen == pass;
      continue;
    }
    if (in) out.push_back(rec);
  }
  return out;
}

TEST(VoicePhases, NoteStartWithANewSample) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  const uint32_t start = 0x12345;
  rig.sample(2,
             {.address = start, .length = 1000, .volume = 40, .loopStart = 100, .loopLength = 200});
  rig.cell(0, 0, 1, {.sample = 2, .period = 428});
  rig.start();
  rig.nextTick();
  rig.channel(1).cardVolume = 50;  // the voice was playing at volume 50
  // Runs n timer interrupts and returns only the card accesses they made.
  auto interrupts = [&](int n) {
    return card(rig, [&] {
      for (int i = 0; i < n; ++i) rig.pc.timerInterrupt();
    });
  };
  EXPECT_EQ(interrupts(3), std::vector<IoRecord>{});
  Expect rampDown;
  // In the ramp-down pass only voice 1, which was playing at 50, ramps down from VolumeTable[50]
  // to 0x4E20 with 0x40 in register 0x0D; the other voices are selected and left alone.
  rampDown.select(0)
      .select(1)
      .byte(0x0D, 0x03)
      .word(0x07, 0x4E20)
      .word(0x08, VolumeTable[50])
      .byte(0x0D, 0x40)
      .select(2)
      .select(3);
  EXPECT_EQ(interrupts(1), rampDown.r);
  // After the ramp-down the player records the card volume as 0.
  EXPECT_EQ(rig.channel(1).cardVolume, 0);

  Expect restart;
  for (int v = 0; v < 4; ++v) {
    restart.select(v);
    if (v == 1) {
      // Voice 1 stops, moves to the sample's start, then gets its end address at
      // loopStart+loopLength (start+300) and its loop start at start+100. It ramps up to volume 40
      // and takes the frequency for period 428.
      restart.byte(0x00, 0x03).delay().address(0x0A, start).delay();
      restart.address(0x04, start + 300).address(0x02, start + 100).byte(0x00, 0x03);
      restart.byte(0x0D, 0x03).word(0x07, 0x4E20).word(0x08, VolumeTable[40]).byte(0x0D, 0x00);
      restart.word(0x01, frequencyForPeriod(428));
    } else {
      // Idle voices get 0x4E20 straight through register 0x09 and a frequency of 0.
      restart.byte(0x0D, 0x03).word(0x09, 0x4E20).word(0x01, 0);
    }
  }
  // A second pass selects every voice again, but only the voice just started gets a register 0x00
  // write.
  for (int v = 0; v < 4; ++v) {
    restart.select(v);
    if (v == 1) restart.byte(0x00, 0x08).delay();
  }
  EXPECT_EQ(interrupts(1), restart.r);
  EXPECT_EQ(rig.channel(1).trigger, TriggerNone);
  // The rest of the tick's interrupts leave the card alone.
  EXPECT_EQ(interrupts(14), std::vector<IoRecord>{});
}

TEST(VoicePhases, NoteOnTheCurrentSampleKeepsTheLoopRegisters) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.channel(0) = {.sampleStart = 0x800,
                    .volume = 10,
                    .cardVolume = 0,
                    .endOffset = 64,
                    .sample = 3,
                    .previousSample = 3,
                    .trigger = TriggerStart,
                    .sampleOffset = 0x20};
  auto io = card(rig, [&] { runRestartPhase(rig.player, rig.pc); });
  Expect e;
  // previousSample equals sample, so only the current address moves, to sampleStart+sampleOffset
  // (0x820); the 0x04 and 0x02 registers are not rewritten.
  e.byte(0x00, 0x03).delay().address(0x0A, 0x820).delay();
  e.byte(0x0D, 0x03).word(0x07, 0x4E20).word(0x08, VolumeTable[10]).byte(0x0D, 0x00);
  e.word(0x01, 0);
  EXPECT_EQ(voicePart(io, 0), e.r);
  // The offset is used once and then cleared.
  EXPECT_EQ(rig.channel(0).sampleOffset, 0);
}

TEST(VoicePhases, VolumeIsSetDirectlyWhenTheRampBoundsCannotTellTheLevelsApart) {
  struct Case {
    uint16_t from, to, masterVolume;
    std::vector<IoRecord> expected;
  };
  // from is the card volume and to is the target. Pairs too close for the ramp bounds (31 to 32,
  // and 20 to 20) go straight to register 0x09; 30 to 31 ramps up, and 40 to 10 ramps down with
  // its bounds swapped. The master volume scales the target: 63 at 32 gives 31.5, which plays as
  // 32.
  for (const Case& c : std::vector<Case>{
           {31, 32, 64, Expect{}.byte(0x0D, 3).word(0x09, 0xD1A0).r},
           {20, 20, 64, Expect{}.byte(0x0D, 3).word(0x09, VolumeTable[20]).r},
           {30, 31, 64,
            Expect{}.byte(0x0D, 3).word(0x07, 0xD0C0).word(0x08, 0xD150).byte(0x0D, 0x00).r},
           {40, 10, 64,
            Expect{}
                .byte(0x0D, 3)
                .word(0x07, VolumeTable[10])
                .word(0x08, VolumeTable[40])
                .byte(0x0D, 0x40)
                .r},
           {0, 63, 32,
            Expect{}
                .byte(0x0D, 3)
                .word(0x07, 0x4E20)
                .word(0x08, VolumeTable[32])
                .byte(0x0D, 0x00)
                .r},
           {0, 1, 48,
            Expect{}
                .byte(0x0D, 3)
                .word(0x07, 0x4E20)
                .word(0x08, VolumeTable[1])
                .byte(0x0D, 0x00)
                .r},  // 48 / 64 = 0.75 rounds up
       }) {
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.player.module.MasterVolume = c.masterVolume;
    rig.channel(0).cardVolume = c.from;
    rig.channel(0).volume = c.to;
    auto part = voicePart(card(rig, [&] { runRestartPhase(rig.player, rig.pc); }), 0);
    // The last two records of the slice are the frequency's register select and value.
    part.pop_back();
    part.pop_back();  // the frequency write
    EXPECT_EQ(part, c.expected) << c.from << "->" << c.to << " at " << c.masterVolume;
  }
}

TEST(VoicePhases, ChannelOutsideTheMaskRampsToTheQuietestLevel) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  // 0x00FD has bit 1 clear, so only channel 1 falls outside the mask.
  rig.state().channelMask = 0x00FD;
  for (int i = 0; i < 4; ++i) rig.channel(i).volume = rig.channel(i).cardVolume = 40;
  auto io = card(rig, [&] { runRestartPhase(rig.player, rig.pc); });
  // Voice 0 is already at 40, so record 3 is the direct 16-bit volume write.
  EXPECT_EQ(voicePart(io, 0)[3], (IoRecord{Write16, Base + 0x104, VolumeTable[40]}));
  Expect muted;
  // Channel 1 ramps down to 0x4E20 even though its own volume is 40.
  muted.byte(0x0D, 3).word(0x07, 0x4E20).word(0x08, VolumeTable[40]).byte(0x0D, 0x40).word(0x01, 0);
  EXPECT_EQ(voicePart(io, 1), muted.r);
}

// modplay's 32 channels: each follows its own bit of the 32-bit mask.
TEST(VoicePhases, ChannelsBeyondSixteenFollowTheirMaskBits) {
  PlayerRig rig;
  rig.song(32, 1, {0});
  rig.state().channelMask = ~(1u << 17 | 1u << 31);
  for (int i = 0; i < 32; ++i) rig.channel(i).volume = rig.channel(i).cardVolume = 40;
  auto io = card(rig, [&] { runRestartPhase(rig.player, rig.pc); });
  const auto audible = voicePart(io, 0), muted = voicePart(io, 17);
  // The two slices must differ, or the per-voice comparisons below would pass whatever the mask
  // held.
  EXPECT_NE(audible, muted);
  for (int v = 1; v < 32; ++v)
    EXPECT_EQ(voicePart(io, v), v == 17 || v == 31 ? muted : audible) << "voice " << v;
}

TEST(VoicePhases, SixChannelsNeverSelectVoicesBeyondFive) {
  PlayerRig rig;
  rig.song(6, 1, {0});
  for (int ch = 0; ch < 6; ++ch) rig.cell(0, 0, ch, {.sample = 1, .period = 428});
  rig.sample(1, {.length = 100, .volume = 30});
  rig.start();
  auto io = card(rig, [&] {
    for (int i = 0; i < 200; ++i) rig.pc.timerInterrupt();
  });
  int selects = 0;
  for (const IoRecord& rec : io)
    if (rec.port == Base + 0x102) {
      ++selects;
      EXPECT_LT(rec.value, 6);
    }
  // 200 interrupts cover nine ticks, and each tick selects the 6 voices in three passes: 9 × 18 =
  // 162.
  EXPECT_EQ(selects, 9 * (6 + 12));  // nine ticks: ramp-down pass, two restart passes
}

// Answers the current-address read-back with a chosen play position; records nothing itself.
class PositionCard : public IoDevice {
 public:
  explicit PositionCard(uint32_t position) : position_(position) {}
  uint8_t in8(uint16_t) override { return 0; }
  void out8(uint16_t port, uint8_t value) override {
    // Keeps the last register selected, so that in16 knows which word is being read back.
    if (port == Base + 0x103) register_ = value;
  }
  uint16_t in16(uint16_t) override {
    if (register_ == 0x8A) return uint16_t(position_ >> 7);
    // The bits below bit 9 are extra; the cases expect whole-byte offsets, so the player must drop
    // them.
    if (register_ == 0x8B) return uint16_t((position_ & 0x7F) << 9 | 0x1AB);  // with a fraction
    return 0;
  }

 private:
  uint32_t position_;
  uint8_t register_ = 0;
};

TEST(VoicePhases, SampleSwapContinuesAtThePositionReached) {
  struct Case {
    const char* name;
    uint8_t previousSample;
    uint16_t endOffset, presetOffset, expected;
  };
  // The voice has reached 700 bytes into sample 1, the old sample at oldStart.
  const uint32_t oldStart = 0x21000, newStart = 0x30000, reached = oldStart + 700;
  // A position past the new endOffset is held to endOffset-1 (500 gives 499). A preset offset
  // replaces the position that was read. With no previous sample, or an endOffset of 0, the voice
  // starts at newStart.
  for (const Case& c : std::vector<Case>{
           {"inside the new sample", 1, 1000, 0, 700},
           {"beyond its end", 1, 500, 0, 499},
           {"an offset from 9xx wins", 1, 1000, 0x100, 0x100},
           {"no previous sample", 0, 1000, 0, 0},
           {"a new sample without data", 1, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.sample(1, {.address = oldStart, .length = 2000});
    PositionCard positionCard(reached);
    // Takes over the card's register ports so the read-back returns reached; each case detaches it
    // at the end.
    rig.pc.bus.attach(positionCard, Base + 0x100, Base + 0x10F);
    rig.channel(0) = {.sampleStart = newStart,
                      .volume = 20,
                      .cardVolume = 0,
                      .loopStart = 8,
                      .endOffset = c.endOffset,
                      .sample = 2,
                      .previousSample = c.previousSample,
                      .trigger = TriggerSwap,
                      .voiceMode = 8,
                      .sampleOffset = c.presetOffset};
    auto io = card(rig, [&] { runRestartPhase(rig.player, rig.pc); });
    Expect e;
    e.read(0x8A, uint16_t(reached >> 7)).read(0x8B, uint16_t((reached & 0x7F) << 9 | 0x1AB));
    e.address(0x0A, newStart + c.expected).delay();
    e.address(0x04, newStart + c.endOffset).address(0x02, newStart + 8).byte(0x00, 0x08).delay();
    auto part = voicePart(io, 0);
    // Only the leading accesses are compared; anything the phase does after them is not checked.
    part.resize(std::min(part.size(), e.r.size()));
    EXPECT_EQ(part, e.r);
    rig.pc.bus.detach(positionCard);
  }
}

// Which card work a row without a note start does on the voice: fade and where the voice goes.
TEST(VoicePhases, SampleOffsetWithoutANoteStart) {
  struct Case {
    const char* name;
    TestCell cell;
    bool fades;
    int addressWrites;  // current-address pairs written in the restart phase
  };
  for (const Case& c : std::vector<Case>{
           {"9xx alone: the voice jumps", {.effect = 9, .param = 0x02}, true, 1},
           {"9xx with the current sample: no jump",
            {.sample = 1, .effect = 9, .param = 2},
            false,
            0},
           {"9xx with a new sample: the swap", {.sample = 2, .effect = 9, .param = 2}, true, 1},
           {"900 alone: no offset, nothing", {.effect = 9}, false, 0},
           {"a plain row: nothing", {}, false, 0},
       }) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.sample(1, {.address = 0x1000, .length = 4000, .volume = 30});
    rig.sample(2, {.address = 0x9000, .length = 4000, .volume = 30});
    rig.cell(0, 0, 0, {.sample = 1, .period = 428});
    rig.cell(0, 1, 0, c.cell);
    rig.start();
    // With speed 1 every tick starts a row, so row 1 follows row 0 at once.
    rig.state().speed = 1;
    rig.nextTick();
    rig.finishPhases();
    rig.nextTick();
    auto rampDown = voicePart(card(rig,
                                   [&] {
                                     for (int i = 0; i < 4; ++i) rig.pc.timerInterrupt();
                                   }),
                              0);
    // A fade shows up as any access in voice 0's slice of these four interrupts.
    EXPECT_EQ(!rampDown.empty(), c.fades);
    auto restart = voicePart(card(rig, [&] { rig.pc.timerInterrupt(); }), 0);
    int addressWrites = 0;
    // The record after each 0x0A select is the high word: for offset 0x200 that is 0x1200>>7 =
    // 0x24 in sample 1, or 0x9200>>7 = 0x124 in sample 2.
    for (size_t i = 0; i + 1 < restart.size(); ++i)
      if (restart[i] == IoRecord{Write8, Base + 0x103, 0x0A}) {
        ++addressWrites;
        EXPECT_EQ(restart[i + 1].value, uint16_t((c.cell.sample == 2 ? 0x9200 : 0x1200) >> 7));
      }
    EXPECT_EQ(addressWrites, c.addressWrites);
  }
}

}  // namespace
}  // namespace kv::test
