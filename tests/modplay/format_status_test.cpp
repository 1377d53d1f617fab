// The checks that run before the loader (is it a module at all), and the status line's fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modplay/format.h"
#include "modplay/keys.h"
#include "modplay/status.h"

namespace kv::modplay {
namespace {

// Builds a zero-filled file of `size` bytes with `text` copied in at `offset`; the text must fit,
// so offset plus its length may not exceed size.
std::vector<uint8_t> fileWith(size_t size, size_t offset, std::string text) {
  std::vector<uint8_t> bytes(size, 0);
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// A 15-sample header of one position (pattern 0), changed by `edit`, in a file of `size` bytes.
template <typename Edit>
std::vector<uint8_t> layout15(size_t size, Edit edit) {
  // Sample headers start at byte 20 and take 30 bytes each, so 15 of them end at 470, where the
  // song length goes; 1 there makes a one-position song whose single order entry (at 472) is the
  // zero pattern 0.
  std::vector<uint8_t> bytes(size, 0);
  bytes[470] = 1;
  edit(bytes);
  return bytes;
}
// The plain 15-sample header, with nothing edited.
std::vector<uint8_t> layout15(size_t size) {
  return layout15(size, [](std::vector<uint8_t>&) {});
}

struct FormatCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // An empty string means notAModule must accept the file; otherwise its message must contain both
  // "not a module" and this text.
  const char* says;  // "" for a module, else a part of the message
};

TEST(NotAModule, ShortFilesAndOtherTrackersAreNamedTheRestGoesToTheLoader) {
  // Worked sizes: 472 + 128 order bytes = 600, plus one 4-channel pattern of 64 rows × 4 bytes =
  // 1024 gives 1624, the smallest accepted file. Byte 20+30·2+23 is the low byte of sample 3's
  // length in words, so 50 adds 100 bytes (1724 fits exactly) and 51 adds 102 (past the end).
  // Offset 25 in a header is the volume.
  const std::vector<FormatCase> cases = {
      {"empty", {}, "0 bytes"},
      {"text", fileWith(40, 0, "Hello, this is no module\n"), "40 bytes"},
      {"one byte short of the 15-sample layout and a pattern", fileWith(1623, 0, ""), "1623 bytes"},
      {"just long enough: a 15-sample module", layout15(1624), ""},
      {"15 samples: sample 3 of 100 bytes within the file",
       layout15(1724, [](auto& b) { b[20 + 30 * 2 + 23] = 50; }), ""},
      {"15 samples: a sample past the end",
       layout15(1724, [](auto& b) { b[20 + 30 * 2 + 23] = 51; }), "sample longer"},
      {"15 samples: volume 65", layout15(1624, [](auto& b) { b[20 + 30 * 14 + 25] = 65; }),
       "volume"},
      {"15 samples: volume 64", layout15(1624, [](auto& b) { b[20 + 30 * 14 + 25] = 64; }), ""},
      {"15 samples: no song", layout15(1624, [](auto& b) { b[470] = 0; }), "song length"},
      {"15 samples: 129 positions", layout15(1624, [](auto& b) { b[470] = 129; }), "song length"},
      {"15 samples: 128 positions", layout15(1624, [](auto& b) { b[470] = 128; }), ""},
      {"15 samples: pattern 64 named", layout15(70000, [](auto& b) { b[472 + 127] = 64; }),
       "order entry"},
      {"15 samples: pattern 1 not in the file", layout15(1624, [](auto& b) { b[473] = 1; }),
       "patterns would run past"},
      {"zeros", fileWith(5000, 0, ""), "15-sample"},
      {"a WAV file", fileWith(5000, 0, std::string("RIFF\0\0\0\0WAVEfmt ", 16)), "WAV"},
      {"XM", fileWith(5000, 0, "Extended Module: song"), "XM"},
      {"short XM", fileWith(60, 0, "Extended Module: "), "XM"},
      {"S3M", fileWith(5000, 44, "SCRM"), "S3M"},
      {"IT", fileWith(5000, 0, "IMPM"), "IT"},
      {"SCRM elsewhere", layout15(5000, [](auto& b) { b[40] = 'S', b[41] = 'C'; }), ""},
      {"a MOD titled like an IT",
       [] {
         auto b = fileWith(3000, 0, "IMPM is my title");
         std::string sig = "M.K.";
         std::copy(sig.begin(), sig.end(), b.begin() + 1080);
         return b;
       }(),
       ""},
      {"M.K. but shorter than a pattern", fileWith(1084, 1080, "M.K."), "1084 bytes"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // notAModule sees at most HeadBytes of the file plus the file's full size, so the short cases
    // (empty, 40 bytes) pass a head shorter than HeadBytes.
    std::vector<uint8_t> head(c.bytes.begin(),
                              c.bytes.begin() + std::min(c.bytes.size(), HeadBytes));
    std::string why = notAModule(head, c.bytes.size());
    if (*c.says == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find("not a module"), std::string::npos) << why;
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
}

// What the 4 bytes at 1080 say: one of the complete profile's tags is a module; other printable
// bytes after a plausible 31-sample header are a tag we do not play; bytes that a 15-sample
// module's pattern holds there (its cells begin with a byte below 10h) are not a tag.
TEST(NotAModule, TagsWePlayTagsWeDoNotAnd15SamplePatternData) {
  // For 31 samples the headers end at 20 + 30·31 = 950, where the song length goes; the tag sits
  // at 1080. loudSample puts volume 65 into that sample's header, making the header implausible.
  auto layout31 = [](std::string tag, int loudSample = -1) {
    std::vector<uint8_t> b = fileWith(3000, 1080, tag);
    b[950] = 1;                                              // one position
    if (loudSample >= 0) b[20 + 30 * loudSample + 25] = 65;  // a volume above 64
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string says;  // the message, or its start; "" for a module
  };
  // A TDZ1 file needs 1084 header bytes plus 64 rows × 4 bytes of one pattern = 1340. In the last
  // case the bytes at 1080 are a cell: 0x01 0xAC gives period 0x1AC = 428, and the high nibble 1
  // of 0x10 gives sample 1; its first byte is below 10h, so it is not read as a tag.
  const std::vector<Case> cases = {
      {"FLT8", layout31("FLT8"), ""},
      {"M!K!", layout31("M!K!"), ""},
      {"32CH", layout31("32CH"), ""},
      {"TDZ2", layout31("TDZ2"), ""},
      {"TDZ1 of one pattern, 1340 bytes", fileWith(1340, 1080, "TDZ1"), ""},
      {"TDZ1 shorter than its pattern", fileWith(1339, 1080, "TDZ1"),
       "not a module: 1339 bytes, shorter than the smallest (1340 bytes)"},
      {"NoiseTracker's FEST", layout31("FEST"), "unsupported layout 'FEST'"},
      {"lower case", layout31("m.k."), "unsupported layout 'm.k.'"},
      {"more channels than voices", layout31("33CH"),
       "unsupported layout '33CH' (33 channels; the card has 32 voices)"},
      {"a tag after a sample volume above 64", layout31("FEST", 30),
       "not a module: no signature, and not the 15-sample layout (no song length (1 to 128) "
       "where it goes)"},
      {"text",
       fileWith(3000, 0,
                [] {
                  std::string text;
                  while (text.size() < 3000) text += "Some words, and not a module at all. ";
                  return text.substr(0, 3000);
                }()),
       "not a module: no signature"},
      {"a 15-sample module's cell (sample 1, period 428)",
       layout15(3000, [](auto& b) { b[1080] = 0x01, b[1081] = 0xAC, b[1082] = 0x10; }), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the test above, this takes exactly HeadBytes, so each case's file must be at least
    // HeadBytes long.
    std::vector<uint8_t> head(c.bytes.begin(), c.bytes.begin() + HeadBytes);
    std::string why = notAModule(head, c.bytes.size());
    // With `says` empty this compares the whole message against ""; otherwise only its first
    // says.size() characters, so `says` must be where the message starts.
    EXPECT_EQ(why.substr(0, c.says.empty() ? why.size() : c.says.size()), c.says);
  }
}

// Display columns of a line of ASCII and UTF-8 characters that are one column wide.
size_t columns(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
  return n;
}

Status busyStatus() {
  Status s;
  s.title = "a rather long song title";
  // These print as "012/031 pat 07 row 42 | 6/125": positions and lengths padded to 3 digits,
  // pattern and row to 2. 83.4 s becomes 1:23.4 and 251.7 s becomes 4:11.7.
  s.position = 12, s.songLength = 31, s.pattern = 7, s.row = 42, s.speed = 6, s.tempo = 125;
  s.elapsedSeconds = 83.4, s.totalSeconds = 251.7;
  s.channels = 8;
  s.levels = {0, 1, 2, 3, 4, 5, 6, 8};
  return s;
}

TEST(StatusLine, FitsEveryWidthAndGivesWayTitleFirstThenTheMeter) {
  struct WidthCase {
    int width;
    bool title, meter;
  };
  // At 60 the title is gone while the meter stays; at 50 the meter is gone as well. The title
  // gives way first, then the meter.
  const std::vector<WidthCase> cases = {
      {200, true, true},  {90, true, true},   {60, false, true}, {50, false, false},
      {30, false, false}, {10, false, false}, {1, false, false}, {0, false, false},
  };
  for (bool utf8 : {true, false}) {
    for (const WidthCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "width " << c.width << (utf8 ? " utf8" : " ascii"));
      std::string line = statusLine(busyStatus(), c.width, utf8);
      // A line takes at most width − 1 columns; widths 0 and 1 both allow an empty line.
      EXPECT_LE(columns(line), size_t(std::max(c.width - 1, 0))) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_EQ(line.find("a rather") != std::string::npos, c.title) << line;
      std::string meter = utf8 ? "\u2581\u2582\u2583\u2584\u2585\u2586\u2588" : ".:-=+*@";
      EXPECT_EQ(line.find(meter) != std::string::npos, c.meter) << line;
      // At 50 columns and up, the position, pattern/row, speed/tempo and time fields must still
      // appear together.
      if (c.width >= 50) {
        EXPECT_NE(line.find("012/031 pat 07 row 42 | 6/125 | 1:23.4/4:11.7"), std::string::npos)
            << line;
      }
    }
  }
}

TEST(StatusLine, VolumeStereoLoopAndMutedChannelsShow) {
  Status s = busyStatus();
  // Bit n of `muted` stands for channel n + 1, so 0b10000010 mutes channels 2 and 8. Each shows ×
  // (x in ASCII) in place of its meter level: after "| " for channel 2, and after channel 7's
  // level-6 block for channel 8.
  s.gainDb = -4, s.stereo = 75, s.loop = true, s.muted = 0b10000010;
  for (bool utf8 : {true, false}) {
    std::string line = statusLine(s, 200, utf8);
    EXPECT_NE(line.find("| vol -4dB | st 75% | loop |"), std::string::npos) << line;
    EXPECT_NE(line.find(utf8 ? "| \u00d7\u2582" : "| x:"), std::string::npos) << line;
    EXPECT_NE(line.find(utf8 ? "\u2586\u00d7" : "*x"), std::string::npos) << line;
  }
}

TEST(VoiceView, OneLinePerSoundingVoiceCutToTheTerminal) {
  Status s = busyStatus();
  // The first field is the 0-based channel (0 prints "ch 1"). A balance of 0 puts the o at the
  // left end of the 16-place bar, 15 at the right. "loop" appears only for the voice whose last
  // flag is true.
  s.voices = {{0, "C-2", 12, 1.0, 0, 0, 0, 0, 0, true},
              {5, "---", 3, 0.25, 15},
              {7, "B-3", 31, 0.5, 7},
              {1, "C#4", 2, 0.5, 7},
              {2, "C-0", 2, 0.5, 7}};
  for (bool utf8 : {true, false}) {
    std::vector<std::string> wide = voiceLines(s, 200, utf8);
    ASSERT_EQ(wide.size(), 5u);
    EXPECT_NE(wide[0].find("ch 1  smp 12  C-2"), std::string::npos) << wide[0];
    EXPECT_NE(wide[0].find("Lo---------------R  loop"), std::string::npos) << wide[0];
    EXPECT_NE(wide[1].find("ch 6  smp  3  ---"), std::string::npos) << wide[1];
    EXPECT_NE(wide[1].find("L---------------oR"), std::string::npos) << wide[1];
    EXPECT_EQ(wide[1].find("loop"), std::string::npos) << wide[1];
    EXPECT_NE(wide[2].find("smp 31  B-3"), std::string::npos) << wide[2];
    EXPECT_NE(wide[3].find("C#4"), std::string::npos) << wide[3];  // beyond ProTracker's octaves
    EXPECT_NE(wide[4].find("C-0"), std::string::npos) << wide[4];
    // Every voice line, down to a 1-column terminal, keeps to width − 1 columns.
    for (int width : {80, 40, 10, 1})
      for (const std::string& line : voiceLines(s, width, utf8))
        EXPECT_LE(columns(line), size_t(std::max(width - 1, 0))) << width << " " << line;
  }
  s.voices.clear();
  // With no voice sounding, voiceLines still returns a single line.
  EXPECT_EQ(voiceLines(s, 80, true).size(), 1u);  // says that none sounds
}

// At 40, 80 and 132 columns: which fields the status line and the voice view keep; each one kept
// is whole, and the help breaks only at spaces.
TEST(StatusLine, NarrowAndWideTerminalsDropWholeFields) {
  Status s = busyStatus();
  // subsong is 0-based, so 1 of 4 prints as "song 2/4".
  s.subsong = 1, s.subsongs = 4, s.gainDb = -4, s.stereo = 75, s.loop = true;
  s.voices = {{0, "C-2", 12, 1.0, 0, 0, 0, 0, 0, true}};
  // The strings in WidthCase give a 0 or 1 for each field, in this list's order.
  const std::vector<std::string> statusFields = {"a rather long song title",
                                                 "song 2/4",
                                                 "012/031",
                                                 "pat 07 row 42",
                                                 "6/125",
                                                 "1:23.4/4:11.7",
                                                 "vol -4dB",
                                                 "st 75%",
                                                 "loop",
                                                 ".:-=+*@"};
  const std::vector<std::string> voiceFields = {
      "ch 1", "smp 12", "C-2", "########", "Lo---------------R", "loop"};
  struct WidthCase {
    int width;
    std::string status;  // 1: the field of statusFields at that place is shown
    std::string voice;   // the same for voiceFields
  };
  // At 40 columns "0110010000" keeps only "song 2/4", "012/031" and the time. The voice view drops
  // the note and the bar of # characters.
  for (const WidthCase& c : std::vector<WidthCase>{{40, "0110010000", "101011"},
                                                   {80, "0111011110", "111111"},
                                                   {132, "1111111111", "111111"}}) {
    SCOPED_TRACE(c.width);
    std::string line = statusLine(s, c.width, false);
    EXPECT_LE(columns(line), size_t(c.width - 1)) << line;
    std::string shown;
    for (const std::string& field : statusFields)
      shown += line.find(field) != std::string::npos ? '1' : '0';
    EXPECT_EQ(shown, c.status) << line;
    // What is left once the whole fields are taken out is separators only.
    for (const std::string& field : statusFields)
      if (size_t at = line.find(field); at != std::string::npos) line.erase(at, field.size());
    // Once every shown field is erased, only spaces and '|' may remain, so no field was printed
    // cut short.
    EXPECT_EQ(line.find_first_not_of(" |"), std::string::npos) << line;

    std::string voice = voiceLines(s, c.width, false).front();
    EXPECT_LE(columns(voice), size_t(c.width - 1)) << voice;
    shown.clear();
    for (const std::string& field : voiceFields)
      shown += voice.find(field) != std::string::npos ? '1' : '0';
    EXPECT_EQ(shown, c.voice) << voice;

    for (std::string_view help : HelpLines) {
      std::vector<std::string> lines = wrapped(help, c.width, 16);
      std::string words;
      for (const std::string& l : lines) {
        EXPECT_LE(columns(l), size_t(c.width - 1)) << l;
        // Joined with spaces because wrapping removes the breaks; squeeze then collapses runs of
        // spaces and trims the ends. Only the words and their order are compared, not the
        // indentation.
        words += " " + l;
      }
      // The same words in the same order: nothing cut inside a word.
      auto squeeze = [](std::string_view text) {
        std::string out;
        for (char ch : text)
          if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
      };
      EXPECT_EQ(squeeze(words), squeeze(help));
      if (c.width >= 80) {
        // At 80 columns and wider, each help entry fits on one line.
        EXPECT_EQ(lines.size(), 1u) << help;
      }
    }
  }
}

TEST(StatusLine, MeterLevelsFromTheVoiceVolume) {
  struct LevelCase {
    int32_t volume;
    bool stopped;
    uint8_t level;
  };
  // The levels agree with (volume >> 8) − 7, floored at 0. 0x900 gives 9 − 7 = 2, 0xEFF gives 14 −
  // 7 = 7, 0x7FF gives 0, and 0xF00 or more gives 8. A stopped wave counts as level 0 whatever its
  // volume.
  const std::vector<LevelCase> cases = {
      {0xFFF, false, 8}, {0xF00, false, 8}, {0xEFF, false, 7}, {0x900, false, 2},
      {0x800, false, 1}, {0x7FF, false, 0}, {0x000, false, 0}, {0xFFF, true, 0},
  };
  for (const LevelCase& c : cases) {
    // Only ramp.current and wave.control are set; every other field of the voice keeps its
    // default.
    Gf1Voice voice;
    voice.ramp.current = c.volume;
    voice.wave.control = c.stopped ? gf1::VoiceStopped : 0;
    EXPECT_EQ(voiceLevel(voice), c.level) << std::hex << c.volume;
  }
}

}  // namespace
}  // namespace kv::modplay
