#pragma once
// Pictures of a wider gamut or a higher range than the display's, as an SDR
// BT.709 display shows them: PQ and HLG tone-mapped, BT.2020 primaries
// brought into BT.709.
#include <gst/video/video.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tonemap {

// The brightest the stream says it holds, in cd/m²: its content light
// level, else its mastering display's peak, else 1,000.
double peakOf(const GstVideoMasteringDisplayInfo *mastering, const GstVideoContentLightLevel *light);

class Mapping
{
public:
    // Whether pictures so flagged need mapping at all; the tables are built
    // once here, for the stream.
    bool prepare(const GstVideoColorimetry &colorimetry, double peakNits);

    // One row of full-range 16-bit R'G'B' (the stream's transfer and
    // primaries) to 8-bit display R'G'B' `stride` bytes a pixel, the three
    // at byte offsets `r`, `g`, `b`; a fourth byte, if any, is left alone.
    void row(const std::uint16_t *in, std::uint8_t *out, int width, int stride, int r, int g, int b) const;

private:
    static constexpr int kSteps = 4096;
    // Signal → linear light, SDR white 1, for every 16-bit value: the
    // matrix takes a little of the strong components into the weak ones,
    // where a coarser step shows in dark colours.
    std::vector<float> m_linear = std::vector<float>(65536);
    std::array<float, kSteps> m_ratio{};   // the tone curve over its input, indexed by √(max / peak)
    std::array<float, 1024> m_ootf{};      // HLG's system gamma over scene luminance
    std::array<std::uint8_t, kSteps> m_encode{}; // linear light, indexed by its root → display signal
    float m_matrix[9] = {};
    float m_peak = 1;
    bool m_hlg = false, m_converts = false, m_tones = false;
};

} // namespace tonemap
