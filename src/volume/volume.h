#pragma once
#include <cstdint>

// The level for a slider position: p × 655.35 in extended precision,
// rounded half to even, low 16 bits.
std::uint16_t VolumeLevel(int position);

// Sets this application's output volume, both channels from the low 16 bits
// of Left and Right. Reports nothing.
void SetWaveOutVolume(int Left, int Right);
