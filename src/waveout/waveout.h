#pragma once
#include <cstdint>

namespace waveout {

// Sets the volume of every output stream of this process on the sound
// server: the low 16 bits of `volume` are the left channel's level, the high
// 16 bits the right's (0 silence, 65535 full). A short-lived connection with
// bounded waits; without a server or a stream of ours nothing happens.
void setProcessVolume(std::uint32_t volume, int timeoutMs = 250);

} // namespace waveout
