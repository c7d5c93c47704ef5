#pragma once
// Pictures of a wider gamut or a higher range than the display's, as an SDR
// BT.709 display shows them: PQ and HLG tone-mapped, BT.2020 primaries
// brought into BT.709.
#include <gst/video/video.h>

#include <cstdint>
#include <vector>

namespace tonemap {

// The brightest the stream says it holds, in cd/m²: the lower of its
// content light level and its mastering display's peak, of those that are
// plausible; else 1,000.
double peakOf(const GstVideoMasteringDisplayInfo *mastering, const GstVideoContentLightLevel *light);

class Mapping
{
public:
    // Whether pictures so flagged need mapping at all.
    static bool needed(const GstVideoColorimetry &colorimetry);
    // The same, and the tables built for the stream.
    bool prepare(const GstVideoColorimetry &colorimetry, double peakNits);

    // Which loops map a row: the fastest the processor has, or the plain
    // ones every processor runs (to hold the two side by side).
    enum class Loops { Fastest, Plain };

    // One row of full-range 16-bit R'G'B' planes (the stream's transfer
    // and primaries) to 8-bit display R'G'B' in 32-bit pixels, the three
    // shifted left by `r`, `g` and `b` bits.
    void row(const std::uint16_t *const in[3], std::uint32_t *out, int width, int r, int g, int b,
             Loops loops = Loops::Fastest) const;

    struct Tables
    {
        // Together small enough for the processor's first cache: each
        // pixel looks into them seven times. Signal → linear light, in 12
        // bits: the display's peak 1 for HDR (HLG: scene light), SDR's
        // white 1 for the rest.
        std::vector<float> linear = std::vector<float>(4097);
        std::vector<float> ratio = std::vector<float>(1024); // the tone curve's gain over max(R, G, B) / peak
        std::vector<float> ootf = std::vector<float>(1024);  // HLG's system gamma over the root of scene luminance
        // Linear light, indexed by its root (fine steps near black, where
        // the display's are steep) → display signal; 32-bit for gathers.
        std::vector<std::uint32_t> encode = std::vector<std::uint32_t>(4096);
        float matrix[9] = {};
        float toRatio = 0; // max(R, G, B) → index into ratio
    };

private:
    Tables m_tables;
    bool m_hlg = false, m_converts = false, m_tones = false;
};

} // namespace tonemap
