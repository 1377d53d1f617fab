// The player's pitch tables: the finetuned period of each note, the note of each period, and the
// vibrato's half sine; with the look-ups that keep every module-driven index inside its table.
#pragma once
#include <array>
#include <cstdint>

namespace kv {

constexpr int FinetuneRows = 16;  // stored finetune 0..7 = 0..+7, 8..15 = -8..-1 eighths
constexpr int NoteCount = 36;     // three octaves, C of octave 1 (index 0) to B of octave 3
constexpr int LastNote = NoteCount - 1;
constexpr int LastIndexedPeriod = 856;
constexpr int SineSteps = 32;

// ProTracker's finetune period table, one row per stored finetune. Where published copies
// disagree by one (rows 3, 7, 9, 11), the first of the two values is used.
// clang-format off
constexpr std::array<std::array<uint16_t, NoteCount>, FinetuneRows> PeriodTable = {{
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
     428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
     214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450,
     425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225,
     213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447,
     422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224,
     211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444,
     419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222,
     209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441,
     416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220,
     208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437,
     413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219,
     206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
     410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217,
     205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431,
     407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216,
     204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480,
     453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240,
     226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477,
     450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238,
     225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474,
     447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
     223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470,
     444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
     222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467,
     441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
     220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463,
     437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
     219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460,
     434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
     217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457,
     431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
     216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
}};
// clang-format on

// Twice the note index of each period 0..856: the finetune-0 note whose period is the smallest
// one at or above p (the note at or just below p's pitch). Built from row 0 of PeriodTable.
constexpr std::array<uint8_t, LastIndexedPeriod + 1> NoteIndexTable = [] {
  std::array<uint8_t, LastIndexedPeriod + 1> table{};
  int note = LastNote;
  for (int period = 0; period <= LastIndexedPeriod; ++period) {
    while (PeriodTable[0][note] < period) --note;
    table[period] = static_cast<uint8_t>(2 * note);
  }
  return table;
}();

// round(255 * sin(k * pi / 32)), k = 0..31: the vibrato's magnitude over half a cycle.
constexpr std::array<uint8_t, SineSteps> SineTable = {
    0,   25,  50,  74,  98,  120, 142, 162, 180, 197, 212, 225, 236, 244, 250, 254,
    255, 254, 250, 244, 236, 225, 212, 197, 180, 162, 142, 120, 98,  74,  50,  25};

// The note of a period. Periods above 856 (cell values beyond the format, and the lowest notes
// of the negative finetunes) continue the rule as note 0.
constexpr int noteOfPeriod(uint32_t period) {
  return period <= LastIndexedPeriod ? NoteIndexTable[period] / 2 : 0;
}

// The finetuned period of a note, the note held to the table's last.
constexpr uint16_t periodOfNote(uint16_t finetuneRow, int note) {
  return PeriodTable[finetuneRow % FinetuneRows][note < LastNote ? note : LastNote];
}

// The bounds of a finetune row, which hold slides and vibrato.
constexpr uint16_t lowestPeriod(uint16_t finetuneRow) {
  return PeriodTable[finetuneRow % FinetuneRows][LastNote];
}
constexpr uint16_t highestPeriod(uint16_t finetuneRow) {
  return PeriodTable[finetuneRow % FinetuneRows][0];
}

// ---- The complete profile's six octaves ----------------------------------------------------
// Trackers that write past ProTracker's three octaves add one below (C-0, period 1712) and two
// above (up to B-5, period 28). The complete profile keeps periods in quarters, as libopenmpt does
// for a finetuned note of these octaves.
constexpr int WideNoteCount = 72;  // C-0 .. B-5
constexpr int WideLastNote = WideNoteCount - 1;
constexpr int WideFirstProTrackerNote = 12;  // C-1, PeriodTable's note 0
constexpr uint32_t QuarterPeriods = 4;
// Slides and vibrato hold the period inside these (in whole periods): the lowest that
// libopenmpt plays, and the highest a 16-bit period holds (a sample rate of 54 Hz).
constexpr uint32_t WideLowestPeriod = 14;
constexpr uint32_t WideHighestPeriod = 65535;

// clang-format off
constexpr std::array<uint16_t, WideNoteCount> WidePeriodTable = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
    53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,  28};
// clang-format on

// The note a cell's period is written for: the nearest of the table (halfway between two, the
// higher note), so that periods outside ProTracker's octaves keep their own note.
constexpr int nearestWideNote(uint32_t period) {
  if (period >= WidePeriodTable[0]) return 0;
  int note = 0;
  while (note < WideLastNote && WidePeriodTable[note + 1] >= period) ++note;
  if (note < WideLastNote &&
      period - WidePeriodTable[note + 1] <= uint32_t(WidePeriodTable[note]) - period)
    ++note;
  return note;
}

// The note at or just below a period's pitch (the smallest finetune-0 period at or above it),
// as noteOfPeriod over the six octaves; periods above 1712 give C-0.
constexpr int wideNoteAtOrBelow(uint32_t period) {
  int note = WideLastNote;
  while (note > 0 && WidePeriodTable[note] < period) --note;
  return note;
}

// A note's finetuned period in quarters: finetune 0 the table's own; another finetune the note's
// period in ProTracker's first octave of that finetune's row, scaled to the note's octave and
// kept to whole quarters (rounded down), as libopenmpt plays them. Notes beyond the table hold
// to its ends.
constexpr uint32_t wideQuarterPeriod(uint16_t finetuneRow, int note) {
  note = note < 0 ? 0 : note > WideLastNote ? WideLastNote : note;
  if (finetuneRow % FinetuneRows == 0) return WidePeriodTable[note] * QuarterPeriods;
  const uint32_t firstOctave = PeriodTable[finetuneRow % FinetuneRows][note % 12];
  return (firstOctave * QuarterPeriods * 2) >> (note / 12);
}

}  // namespace kv
