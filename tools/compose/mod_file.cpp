#include "mod_file.h"

#include <algorithm>
#include <stdexcept>

namespace compose {
namespace {

void putBig16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void putText(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? text[i] : 0);
}

}  // namespace

std::vector<uint8_t> writeModule(const Song& song, const std::vector<SampleData>& samples) {
  std::vector<uint8_t> out;
  putText(out, song.title, 20);
  for (int s = 0; s < MaxSamples; ++s) {
    const auto& entry = song.samples[s];
    const SampleData* data = s < static_cast<int>(samples.size()) ? &samples[s] : nullptr;
    if (!entry || !data || data->bytes.empty()) {
      putText(out, entry ? entry->name : "", 22);
      putBig16(out, 0), out.push_back(0), out.push_back(0), putBig16(out, 0), putBig16(out, 1);
      continue;
    }
    if (data->bytes.size() % 2 || data->bytes.size() > 2 * 32767 || data->loopStart % 2 ||
        data->loopLength % 2 || data->loopStart + data->loopLength > data->bytes.size())
      throw std::length_error("sample " + entry->name + " does not fit the module format");
    putText(out, entry->name, 22);
    putBig16(out, static_cast<uint32_t>(data->bytes.size() / 2));
    out.push_back(static_cast<uint8_t>(entry->finetune & 15));
    out.push_back(static_cast<uint8_t>(entry->volume));
    putBig16(out, data->loopLength ? data->loopStart / 2 : 0);
    putBig16(out, data->loopLength ? data->loopLength / 2 : 1);
  }
  out.push_back(static_cast<uint8_t>(song.order.size()));
  out.push_back(static_cast<uint8_t>(song.restart));
  for (int i = 0; i < MaxOrder; ++i)
    out.push_back(i < static_cast<int>(song.order.size()) ? song.order[i] : 0);
  putText(out, "M.K.", 4);
  for (const auto& pattern : song.patterns)
    for (const auto& row : pattern)
      for (const Cell& c : row) {
        out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | (c.period >> 8)));
        out.push_back(static_cast<uint8_t>(c.period));
        out.push_back(static_cast<uint8_t>((c.sample << 4) | (c.effect & 15)));
        out.push_back(c.param);
      }
  for (int s = 0; s < MaxSamples && s < static_cast<int>(samples.size()); ++s)
    if (song.samples[s]) out.insert(out.end(), samples[s].bytes.begin(), samples[s].bytes.end());
  return out;
}

}  // namespace compose
