#include "score.h"

#include <cctype>
#include <map>
#include <sstream>

namespace compose {
namespace {

struct PhraseCell {
  int row = 0;
  int note = -1;  // note index, -1 for none
  int sample = 0;
  int effect = 0, param = 0;
  int line = 0;
};

struct Phrase {
  int rows = 0;
  std::vector<PhraseCell> cells;
};

// A phrase name with an optional transposition in semitones: "riff", "riff+3", "riff-4".
struct PhraseRef {
  std::string name;
  int transpose = 0;
};

class Reader {
 public:
  explicit Reader(std::string fileName) : fileName_(std::move(fileName)) {}

  [[noreturn]] void fail(const std::string& message) const {
    throw ScoreError(fileName_ + ":" + std::to_string(line_) + ": " + message);
  }

  Song read(std::istream& in) {
    std::string text;
    while (std::getline(in, text)) {
      ++line_;
      auto tokens = split(text);
      if (tokens.empty()) continue;
      if (openPhrase_) {
        phraseLine(tokens);
        continue;
      }
      const std::string& word = tokens[0];
      if (word == "title")
        titleLine(tokens);
      else if (word == "restart")
        restartLine(tokens);
      else if (word == "sample")
        sampleLine(tokens);
      else if (word == "phrase")
        phraseStart(tokens);
      else if (word == "pattern")
        patternLine(tokens);
      else if (word == "order")
        orderLine(tokens);
      else
        fail("unknown command '" + word + "'");
    }
    if (openPhrase_) fail("phrase '" + openName_ + "' has no 'end'");
    return finish();
  }

 private:
  // Words separated by blanks; a "quoted text" is one word without its quotes; '#' starts a
  // comment outside quotes.
  std::vector<std::string> split(const std::string& text) const {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '#') break;
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (c == '"') {
        size_t close = text.find('"', i + 1);
        if (close == std::string::npos) fail("unclosed quote");
        words.push_back(text.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
             text[end] != '#')
        ++end;
      words.push_back(text.substr(i, end - i));
      i = end;
    }
    return words;
  }

  int number(const std::string& text, int low, int high, const char* what) const {
    size_t used = 0;
    int value = 0;
    try {
      value = std::stoi(text, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text.size())
      fail(std::string(what) + " '" + text + "' is not a number");
    if (value < low || value > high)
      fail(std::string(what) + " " + text + " is outside " + std::to_string(low) + ".." +
           std::to_string(high));
    return value;
  }

  static bool isName(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
  }

  void titleLine(const std::vector<std::string>& t) {
    if (t.size() != 2) fail("usage: title \"text\"");
    if (t[1].size() > 20) fail("the title holds at most 20 characters");
    song_.title = t[1];
  }

  void restartLine(const std::vector<std::string>& t) {
    if (t.size() != 2) fail("usage: restart <order position>");
    restart_ = number(t[1], 0, MaxOrder - 1, "restart position");
    restartLine_ = line_;
  }

  // sample <1..31> "<name>" <kind> [volume=V] [finetune=F] [setting=value ...]
  void sampleLine(const std::vector<std::string>& t) {
    if (t.size() < 4) fail("usage: sample <number> \"name\" <kind> [key=value ...]");
    int n = number(t[1], 1, MaxSamples, "sample number");
    if (song_.samples[n - 1]) fail("sample " + t[1] + " is defined twice");
    if (t[2].size() > 22) fail("a sample name holds at most 22 characters");
    ScoreSample entry;
    entry.name = t[2];
    entry.instrument.kind = t[3];
    auto known = knownSettings(t[3]);
    if (known.empty()) fail("unknown instrument kind '" + t[3] + "'");
    for (size_t i = 4; i < t.size(); ++i) {
      size_t eq = t[i].find('=');
      if (eq == std::string::npos) fail("expected key=value, found '" + t[i] + "'");
      std::string key = t[i].substr(0, eq), value = t[i].substr(eq + 1);
      if (key == "volume") {
        entry.volume = number(value, 0, 64, "volume");
      } else if (key == "finetune") {
        entry.finetune = number(value, -8, 7, "finetune");
      } else if (!known.count(key)) {
        fail("'" + t[3] + "' has no setting '" + key + "'");
      } else {
        double v = key == "rate" && noteIndex(value) >= 0
                       ? PeriodClockHz / NotePeriods[noteIndex(value)]
                       : decimal(value, key);
        const Setting& range = known.at(key);
        if (v < range.low || v > range.high)
          fail("setting " + key + " " + value + " is outside " + shortNumber(range.low) + ".." +
               shortNumber(range.high));
        bool whole = key == "cycle" || key == "cycles" || key == "voices" || key == "pluck" ||
                     key == "attack";
        if (whole && v != static_cast<int>(v)) fail("setting " + key + " takes a whole number");
        if (key == "cycle" && static_cast<int>(v) % 2) fail("a cycle is a whole number of words");
        entry.instrument.settings[key] = v;
      }
    }
    if (plannedBytes(entry.instrument) > 65534)
      fail("sample '" + entry.name + "' would be longer than 65,534 bytes");
    song_.samples[n - 1] = entry;
  }

  static std::string shortNumber(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }

  double decimal(const std::string& text, const std::string& key) const {
    size_t used = 0;
    double value = 0;
    try {
      value = std::stod(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text.size() || !(value >= 0))
      fail("setting " + key + " needs a number of 0 or more, found '" + text + "'");
    return value;
  }

  // phrase <name> <rows>   ... cells ... end
  // phrase <name> = <phrase> <phrase> ...
  void phraseStart(const std::vector<std::string>& t) {
    if (t.size() < 3 || !isName(t[1])) fail("usage: phrase <name> <rows> | phrase <name> = ...");
    if (phrases_.count(t[1])) fail("phrase '" + t[1] + "' is defined twice");
    if (t[2] == "=") {
      if (t.size() < 4) fail("phrase '" + t[1] + "' joins no phrases");
      Phrase joined;
      for (size_t i = 3; i < t.size(); ++i) {
        PhraseRef ref = phraseRef(t[i]);
        const Phrase& part = phrases_.at(ref.name);
        for (PhraseCell cell : part.cells) {
          cell.row += joined.rows;
          if (cell.note >= 0) cell.note = transposed(cell, ref.transpose);
          joined.cells.push_back(cell);
        }
        joined.rows += part.rows;
      }
      if (joined.rows > Rows) fail("phrase '" + t[1] + "' is longer than 64 rows");
      phrases_[t[1]] = joined;
      return;
    }
    if (t.size() != 3) fail("usage: phrase <name> <rows>");
    openPhrase_ = true;
    openName_ = t[1];
    phrases_[t[1]] = Phrase{number(t[2], 1, Rows, "phrase length"), {}};
  }

  int transposed(const PhraseCell& cell, int semitones) const {
    int note = cell.note + semitones;
    if (note < 0 || note >= NoteCount)
      fail("transposing by " + std::to_string(semitones) + " takes the note of line " +
           std::to_string(cell.line) + " outside C-1..B-3");
    return note;
  }

  PhraseRef phraseRef(const std::string& text) const {
    PhraseRef ref{text, 0};
    size_t sign = text.find_first_of("+-");
    if (sign != std::string::npos && sign > 0) {
      ref.name = text.substr(0, sign);
      ref.transpose = number(text.substr(sign + 1), 0, NoteCount, "transposition");
      if (text[sign] == '-') ref.transpose = -ref.transpose;
    }
    if (!phrases_.count(ref.name)) fail("no phrase named '" + ref.name + "'");
    return ref;
  }

  // <rows> <note> <sample> <effect>, where rows is R, R-S or R-S/step; note C-1..B-3, C#2 or ---;
  // sample 1..31 or ..; effect three hex digits or ...
  void phraseLine(const std::vector<std::string>& t) {
    Phrase& phrase = phrases_[openName_];
    if (t.size() == 1 && t[0] == "end") {
      openPhrase_ = false;
      return;
    }
    if (t.size() != 4) fail("a phrase row is: <rows> <note> <sample> <effect>");
    int first = 0, last = 0, step = 1;
    std::string rows = t[0];
    size_t slash = rows.find('/');
    if (slash != std::string::npos) {
      step = number(rows.substr(slash + 1), 1, Rows, "row step");
      rows = rows.substr(0, slash);
    }
    size_t dash = rows.find('-');
    first = number(rows.substr(0, dash), 0, phrase.rows - 1, "row");
    last = dash == std::string::npos ? first
                                     : number(rows.substr(dash + 1), first, phrase.rows - 1, "row");
    PhraseCell cell;
    cell.line = line_;
    if (t[1] != "---") {
      cell.note = noteIndex(t[1]);
      if (cell.note < 0) fail("'" + t[1] + "' is no note of C-1..B-3");
    }
    if (t[2] != "..") {
      cell.sample = number(t[2], 1, MaxSamples, "sample number");
      if (!song_.samples[cell.sample - 1]) fail("sample " + t[2] + " is not defined");
    }
    if (t[3] != "...") {
      if (t[3].size() != 3) fail("an effect is three hex digits, found '" + t[3] + "'");
      for (char c : t[3])
        if (!std::isxdigit(static_cast<unsigned char>(c))) fail("'" + t[3] + "' is not hex");
      int value = std::stoi(t[3], nullptr, 16);
      cell.effect = value >> 8;
      cell.param = value & 0xFF;
    }
    for (int r = first; r <= last; r += step) {
      for (const PhraseCell& other : phrase.cells)
        if (other.row == r) fail("row " + std::to_string(r) + " is written twice");
      cell.row = r;
      phrase.cells.push_back(cell);
    }
  }

  // pattern <name> = <phrase for channel 0> <1> <2> <3>, '-' for a silent channel.
  void patternLine(const std::vector<std::string>& t) {
    if (t.size() != 3 + Channels || !isName(t[1]) || t[2] != "=")
      fail("usage: pattern <name> = <phrase> <phrase> <phrase> <phrase>");
    if (patterns_.count(t[1])) fail("pattern '" + t[1] + "' is defined twice");
    std::array<std::array<Cell, Channels>, Rows> pattern{};
    for (int ch = 0; ch < Channels; ++ch) {
      if (t[3 + ch] == "-") continue;
      PhraseRef ref = phraseRef(t[3 + ch]);
      for (const PhraseCell& pc : phrases_.at(ref.name).cells) {
        Cell& cell = pattern[pc.row][ch];
        if (pc.note >= 0) cell.period = NotePeriods[transposed(pc, ref.transpose)];
        cell.sample = static_cast<uint8_t>(pc.sample);
        cell.effect = static_cast<uint8_t>(pc.effect);
        cell.param = static_cast<uint8_t>(pc.param);
      }
    }
    patterns_[t[1]] = pattern;
  }

  void orderLine(const std::vector<std::string>& t) {
    if (t.size() < 2) fail("usage: order <pattern> ...");
    for (size_t i = 1; i < t.size(); ++i) {
      if (!patterns_.count(t[i])) fail("no pattern named '" + t[i] + "'");
      // Patterns are numbered in order of first use, so the file holds only patterns it plays.
      if (!patternNumbers_.count(t[i])) {
        patternNumbers_[t[i]] = static_cast<int>(song_.patterns.size());
        song_.patterns.push_back(patterns_.at(t[i]));
      }
      if (song_.order.size() == MaxOrder) fail("the order holds at most 128 positions");
      song_.order.push_back(static_cast<uint8_t>(patternNumbers_.at(t[i])));
    }
  }

  Song finish() {
    if (song_.order.empty()) fail("the score has no order");
    if (restart_ >= static_cast<int>(song_.order.size())) {
      line_ = restartLine_;
      fail("restart position " + std::to_string(restart_) + " is beyond the order");
    }
    song_.restart = restart_;
    return song_;
  }

  std::string fileName_;
  int line_ = 0;
  Song song_;
  int restart_ = 0, restartLine_ = 0;
  std::map<std::string, Phrase> phrases_;
  std::map<std::string, std::array<std::array<Cell, Channels>, Rows>> patterns_;
  std::map<std::string, int> patternNumbers_;
  bool openPhrase_ = false;
  std::string openName_;
};

}  // namespace

int noteIndex(const std::string& text) {
  static constexpr const char* Names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                            "F#", "G-", "G#", "A-", "A#", "B-"};
  if (text.size() != 3 || text[2] < '1' || text[2] > '3') return -1;
  for (int n = 0; n < 12; ++n)
    if (text.compare(0, 2, Names[n]) == 0) return (text[2] - '1') * 12 + n;
  return -1;
}

Song readScore(std::istream& in, const std::string& fileName) {
  return Reader(fileName).read(in);
}

}  // namespace compose
