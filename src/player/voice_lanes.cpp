#include "player/voice_lanes.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "player/player.h"

namespace kv {

namespace {

constexpr int32_t LoudestLevel = 0xFFF;
// Steps of the 12-bit volume the range spans: 256 steps are 6.02 dB, so 2048 are about 48 dB.
constexpr int32_t RangeSteps = 2048;
constexpr int AddressFractionBits = 9;  // the wave position's fraction (20.9 fixed point)
constexpr uint32_t CardAddressBits = (1u << 20) - 1;

// A card address as bytes from the sample's first byte, held to 0..end.
uint32_t fromSampleStart(int32_t wave, uint32_t sampleStart, uint32_t end) {
  int64_t bytes = int64_t(uint32_t(wave) >> AddressFractionBits & CardAddressBits) -
                  int64_t(sampleStart & CardAddressBits);
  return static_cast<uint32_t>(std::clamp<int64_t>(bytes, 0, end));
}

}  // namespace

double voiceVolume(const Gf1Voice& voice) {
  if (voice.wave.stopped()) return 0;
  int32_t below = LoudestLevel - std::clamp(voice.ramp.current, 0, LoudestLevel);
  return std::max(0.0, 1.0 - double(below) / RangeSteps);
}

std::string noteName(uint32_t period) {
  static constexpr std::array<const char*, 12> Names = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                        "F#", "G-", "G#", "A-", "A#", "B-"};
  if (period == 0) return "---";
  int note = nearestWideNote(period);
  return std::string(Names[size_t(note % 12)]) + char('0' + note / 12);
}

std::vector<VoiceLane> voiceLanes(const PlayerData& player, const Gf1State& card) {
  std::vector<VoiceLane> lanes;
  const int channels = std::min(activeChannels(player), int(gf1::MaxVoices));
  for (int i = 0; i < channels; ++i) {
    const Gf1Voice& voice = card.voices[size_t(i)];
    const double volume = voiceVolume(voice);
    if (volume <= 0) continue;
    const ChannelState& channel = player.channels[size_t(i)];
    VoiceLane lane;
    lane.channel = i;
    lane.note =
        noteName(inQuarterPeriods(player) ? channel.period / QuarterPeriods : channel.period);
    lane.sample = channel.sample <= SampleCount ? channel.sample : 0;
    lane.volume = volume;
    lane.pan = voice.pan & 0x0F;
    lane.end = lane.sample ? player.samples.Length[lane.sample - 1] : 0;
    lane.position = fromSampleStart(voice.wave.current, channel.sampleStart, lane.end);
    lane.loopStart = fromSampleStart(voice.wave.start, channel.sampleStart, lane.end);
    lane.loopEnd = fromSampleStart(voice.wave.end, channel.sampleStart, lane.end);
    lane.looping = (voice.wave.control & gf1::VoiceLoop) != 0;
    lanes.push_back(std::move(lane));
  }
  return lanes;
}

std::string voiceLanesJson(const std::vector<VoiceLane>& lanes) {
  std::string json = "[";
  for (const VoiceLane& l : lanes) {
    // The volume to four places in whole numbers, so that no locale changes its decimal point.
    const auto volume = static_cast<unsigned>(std::clamp(l.volume, 0.0, 1.0) * 10000 + 0.5);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s{\"channel\":%d,\"note\":\"%s\",\"sample\":%u,\"volume\":%u.%04u,"
                  "\"pan\":%u,\"position\":%u,\"loopStart\":%u,\"loopEnd\":%u,\"end\":%u,"
                  "\"looping\":%s}",
                  json.size() > 1 ? "," : "", l.channel, l.note.c_str(), l.sample, volume / 10000,
                  volume % 10000, l.pan, l.position, l.loopStart, l.loopEnd, l.end,
                  l.looping ? "true" : "false");
    json += text;
  }
  return json + "]";
}

}  // namespace kv
