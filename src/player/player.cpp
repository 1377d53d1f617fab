// Player reset, start and stop, and the timer interrupt service that turns 1000 interrupts a
// second into module ticks and schedules the two voice update phases after each tick.
// Thread rules: timerService runs on vector 8, called by Pc::timerInterrupt with the interrupt
// lock held, one call at a time; startPlayer and stopPlayer turn interrupts off (InterruptsOff)
// while they change the vector and the timer.
#include "player/player.h"

#include "card/card.h"
#include "player/card_access.h"

namespace kv {

namespace {

constexpr uint8_t PitChannel0Mode3 = 0x36;  // channel 0, low byte then high byte, mode 3, binary

void timerEntry(void* context) {
  auto& binding = *static_cast<TimerBinding*>(context);
  timerService(*binding.player, *binding.pc);
}

void programTimer(Pc& pc, uint16_t divisor) {
  pc.bus.out8(PitControlPort, PitChannel0Mode3);
  pc.bus.out8(PitChannel0Port, static_cast<uint8_t>(divisor));
  pc.bus.out8(PitChannel0Port, static_cast<uint8_t>(divisor >> 8));
}

}  // namespace

void resetPlayer(PlayerData& player) {
  PlayerState& state = player.state;
  state.speed = 6;
  state.tickCountdown = 1;
  state.row = PatternRows;
  state.orderPosition = 0;
}

void startPlayer(PlayerData& player, Pc& pc) {
  PlayerState& state = player.state;
  InterruptsOff off(pc);
  state.chainCountdown = ChainInterval;
  for (int i = 0; i < activeChannels(player); ++i) {
    player.channels[i].frequency = 0;
    player.channels[i].volume = 0;
  }
  state.savedTimerVector = pc.vector8();
  player.timerBinding = {&player, &pc};
  pc.setVector8({&timerEntry, &player.timerBinding});
  programTimer(pc, TimerDivisor);
  if (player.profile == PlayerProfile::Complete) {
    readModuleConventions(player, pc);
    // The first tick at the first interrupt, so that the song starts with the output.
    state.tempoStep = exactTempoStep(StartTempo);
    state.tempoAccumulator = 0u - state.tempoStep;
  } else {
    state.tempoStep = tempoStepForRate(StartTickRate);
    state.tempoAccumulator = 0;
  }
  state.phaseCounter = PhaseCounterAtStart;
  pc.bus.out8(static_cast<uint16_t>(player.GusPort + gf1::MixControlPort), MixOutputOn);
}

void stopPlayer(PlayerData& player, Pc& pc) {
  {
    InterruptsOff off(pc);
    pc.bus.out8(static_cast<uint16_t>(player.GusPort + gf1::MixControlPort), MixOutputOff);
    programTimer(pc, 0);  // 0 counts as 65536: the system's standard rate
    pc.setVector8(player.state.savedTimerVector);
  }
  CardRegisters card(pc, player.GusPort);
  for (int voice = activeVoices(player) - 1; voice >= 0; --voice) {
    card.selectVoice(static_cast<uint8_t>(voice));
    card.writeByte(gf1::SetControl, VoiceHalt);
    card.writeByte(gf1::SetVolumeControl, VoiceHalt);
  }
}

void timerService(PlayerData& player, Pc& pc) {
  PlayerState& state = player.state;
  // End of interrupt before any work; the next interrupt may then come while this one runs, which
  // the schedule below makes safe (the Pc delivers one call at a time here).
  pc.bus.out8(PicCommandPort, EndOfInterrupt);
  ++state.phaseCounter;
  uint32_t before = state.tempoAccumulator;
  state.tempoAccumulator += state.tempoStep;
  if (state.tempoAccumulator < before) {  // carry out of bit 31: a tick
    state.phaseCounter = 0;
    if (state.pendingTempoStep) {  // the complete profile's tempo from a row's second tick
      state.tempoStep = state.pendingTempoStep;
      state.pendingTempoStep = 0;
    }
    if (--state.tickCountdown == 0)
      processRowTick(player, pc);
    else
      processEffectTick(player);
  } else if (state.phaseCounter == RampDownPhase) {
    runRampDownPhase(player, pc);
  } else if (state.phaseCounter == RestartPhase) {
    runRestartPhase(player, pc);
  }
  if (--state.chainCountdown == 0) {
    state.chainCountdown = ChainInterval;
    state.savedTimerVector();
  }
}

}  // namespace kv
