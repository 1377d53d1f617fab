// Writes a song as a 31-sample, 4-channel "M.K." module.
#pragma once
#include <cstdint>
#include <vector>

#include "score.h"

namespace compose {

// The samples' data, in sample order (index 0 is sample 1), one entry per defined sample slot.
std::vector<uint8_t> writeModule(const Song& song, const std::vector<SampleData>& samples);

}  // namespace compose
