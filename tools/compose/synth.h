// Instrument synthesis for the composer: drums and looped tonal voices as 8-bit signed samples.
// Only +, -, *, / and our own series for sine and exp are used, so the bytes are the same on every
// IEEE-754 machine and every run.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace compose {

struct SampleData {
  std::vector<int8_t> bytes;
  uint32_t loopStart = 0;   // bytes
  uint32_t loopLength = 0;  // bytes; 0 for a one-shot sample
};

// A sample request from the score: the kind and its numeric settings (defaults filled in by
// synthesize; unknown keys are reported by the score reader through knownSettings).
struct Instrument {
  std::string kind;
  std::map<std::string, double> settings;
};

struct Setting {
  double value, low, high;  // default and accepted range
};

// The settings that a kind accepts, with their defaults and ranges; empty for an unknown kind.
std::map<std::string, Setting> knownSettings(const std::string& kind);

// The sample's size in bytes, known before it is made (the module format holds 65,534 at most).
size_t plannedBytes(const Instrument& instrument);

SampleData synthesize(const Instrument& instrument);

// Deterministic maths, exposed for the tests of the composer itself.
double sine(double x);
double expo(double x);

}  // namespace compose
