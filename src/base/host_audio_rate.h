// The rate of the sound a run hands to its host, 48 kHz: the audio device's, a WAV's, the
// headless clock's. The card's own rate (617,400 / N) is resampled to it.
#pragma once
#include <cstdint>

namespace kv {

constexpr uint32_t HostAudioRateHz = 48000;

}  // namespace kv
