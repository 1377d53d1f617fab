// The voice lanes: what a voice view reads from the card's voices and the player's channels.
#include "player/voice_lanes.h"

#include <gtest/gtest.h>

#include "player_rig.h"
#include "support/chip_rig.h"

namespace kv {
namespace {

using test::pos;

TEST(VoiceLanes, NoteNamesOverTheSixOctaves) {
  const std::vector<std::pair<uint32_t, const char*>> cases = {
      {0, "---"},    {428, "C-2"}, {113, "B-3"}, {101, "C#4"}, {1700, "C-0"},
      {5000, "C-0"}, {28, "B-5"},  {1, "B-5"},   {214, "C-3"}, {224, "B-2"}};
  for (const auto& [period, name] : cases) EXPECT_EQ(noteName(period), name) << period;
}

TEST(VoiceLanes, VolumeOnA48DbScale) {
  const std::vector<std::tuple<int32_t, bool, double>> cases = {
      {0xFFF, false, 1.0},        {0xF00, false, 1.0 - 255.0 / 2048},
      {0x800, false, 1.0 / 2048}, {0x7FF, false, 0.0},
      {0x000, false, 0.0},        {0xFFF, true, 0.0},
      {0x1FFF, false, 1.0}};  // a ramp value beyond the 12 bits is held to them
  for (const auto& [level, stopped, volume] : cases) {
    Gf1Voice voice;
    voice.ramp.current = level;
    voice.wave.control = stopped ? gf1::VoiceStopped : 0;
    EXPECT_DOUBLE_EQ(voiceVolume(voice), volume) << std::hex << level;
  }
}

// Voices set up directly on a card's state: which give lanes, and their figures from the
// sample's first byte, held inside the sample.
TEST(VoiceLanes, ReadFromTheVoiceRegistersAndTheChannels) {
  PlayerData player;
  player.module.ChannelCount = 6;
  player.samples.CardAddress[2] = 0x10000;
  player.samples.Length[2] = 3000;
  Gf1State card;
  auto sounding = [&](int channel, int32_t position, uint8_t control) {
    Gf1Voice& v = card.voices[size_t(channel)];
    v.wave = {position, pos(0x10000 + 200), pos(0x10000 + 1200), 0x400, control};
    v.ramp.current = 0xF00;
    v.pan = uint8_t(channel * 3);
    ChannelState& c = player.channels[size_t(channel)];
    c.sample = 3;
    c.sampleStart = 0x10000;
    c.period = 428;
  };
  sounding(0, pos(0x10000 + 700, 0x1FF), gf1::VoiceLoop);
  sounding(1, pos(0x10000 + 700), gf1::VoiceStopped);  // stopped: no lane
  sounding(2, pos(0x10000 + 2999), 0);                 // plays once, near its end
  sounding(3, pos(0x0F000), 0);  // still in the sample before it (a swap to come): held to 0
  sounding(4, pos(0x10000 + 100), 0);
  card.voices[4].ramp.current = 0x700;  // more than 48 dB down: no lane
  sounding(5, pos(0x10000 + 5000), 0);  // past the sample: held to its end
  player.channels[5].sample = 40;       // no sample of the module: none, and no length
  sounding(6, pos(0x10000), 0);         // beyond the song's channels: no lane

  std::vector<VoiceLane> lanes = voiceLanes(player, card);
  ASSERT_EQ(lanes.size(), 4u);
  EXPECT_EQ(lanes[0], (VoiceLane{0, "C-2", 3, 1.0 - 255.0 / 2048, 0, 700, 200, 1200, 3000, true}));
  EXPECT_EQ(lanes[1],
            (VoiceLane{2, "C-2", 3, 1.0 - 255.0 / 2048, 6, 2999, 200, 1200, 3000, false}));
  EXPECT_EQ(lanes[2].channel, 3);
  EXPECT_EQ(lanes[2].position, 0u);
  EXPECT_EQ(lanes[3], (VoiceLane{5, "C-2", 0, 1.0 - 255.0 / 2048, 15, 0, 0, 0, 0, false}));

  // The complete profile keeps quarter periods.
  player.profile = PlayerProfile::Complete;
  player.channels[0].period = 101 * QuarterPeriods;
  EXPECT_EQ(voiceLanes(player, card)[0].note, "C#4");
}

// A looping note played by the player on a card that runs: the lane follows the voice through
// the sample and stays in the loop once there.
TEST(VoiceLanes, FollowAPlayedNoteIntoItsLoop) {
  test::PlayerRig rig;
  rig.song(4, 1, {0});
  rig.sample(
      2, {.address = 0x2000, .length = 2000, .volume = 64, .loopStart = 400, .loopLength = 1000});
  rig.cell(0, 0, 1, {.sample = 2, .period = 428});
  setUpCard(rig.player, rig.pc);  // the ramp rate, the 20 voices
  rig.start();
  rig.nextTick();
  rig.finishPhases();
  rig.pc.card.advance(1500);  // about 400 bytes at C-2 and 30,870 frames a second
  std::vector<VoiceLane> lanes = voiceLanes(rig.player, rig.pc.card.state());
  ASSERT_EQ(lanes.size(), 1u);
  const VoiceLane first = lanes[0];
  EXPECT_EQ(first.channel, 1);
  EXPECT_EQ(first.sample, 2u);
  EXPECT_EQ(first.note, "C-2");
  EXPECT_TRUE(first.looping);
  EXPECT_EQ(first.loopStart, 400u);
  EXPECT_EQ(first.loopEnd, 1400u);
  EXPECT_EQ(first.end, 2000u);
  EXPECT_GT(first.position, 300u);
  EXPECT_LT(first.position, 500u);
  // The ramp has reached the level of the sample's volume (64 plays as 63), to the 16 steps its
  // bound keeps.
  EXPECT_NEAR(first.volume, 1.0 - (0xFFF - (VolumeTable[63] >> 4)) / 2048.0, 16 / 2048.0);
  for (int i = 0; i < 5; ++i) {
    rig.pc.card.advance(1700);
    VoiceLane later = voiceLanes(rig.player, rig.pc.card.state()).at(0);
    EXPECT_GE(later.position, 400u);
    EXPECT_LT(later.position, 1400u);
  }
}

TEST(VoiceLanes, AsJson) {
  EXPECT_EQ(voiceLanesJson({}), "[]");
  EXPECT_EQ(voiceLanesJson({{0, "C-2", 3, 0.5, 7, 700, 200, 1200, 3000, true},
                            {12, "---", 0, 1.0 / 3, 15, 0, 0, 0, 0, false}}),
            "[{\"channel\":0,\"note\":\"C-2\",\"sample\":3,\"volume\":0.5000,\"pan\":7,"
            "\"position\":700,\"loopStart\":200,\"loopEnd\":1200,\"end\":3000,\"looping\":true},"
            "{\"channel\":12,\"note\":\"---\",\"sample\":0,\"volume\":0.3333,\"pan\":15,"
            "\"position\":0,\"loopStart\":0,\"loopEnd\":0,\"end\":0,\"looping\":false}]");
}

}  // namespace
}  // namespace kv
