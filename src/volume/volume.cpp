/*
 * Turns a slider position into a 16-bit level and packs a left and a right level into the single
 * word waveout takes, left in the low half.
 */
#include "volume.h"

#include "common/extended.h"
#include "waveout/waveout.h"

std::uint16_t VolumeLevel(int position)
{
    static const ext::Float factor = ext::quotient(65535, 100, ext::kExtended); // 655.35, just below
    const std::int64_t magnitude = position < 0 ? -std::int64_t(position) : position;
    const ext::Float product = ext::round(ext::multiply({ext::u128(magnitude), 0}, factor), ext::kExtended);
    std::int64_t level = ext::toInteger(product);
    if (position < 0)
        level = -level;
    // Position -1 gives -655, which wraps to 64881.
    return std::uint16_t(level & 0xFFFF);
}

void SetWaveOutVolume(int Left, int Right)
{
    waveout::setProcessVolume((std::uint32_t(Right & 0xFFFF) << 16) | std::uint32_t(Left & 0xFFFF));
}
