#pragma once
// What an SDR display is to show of HDR light, worked out from the
// standards (PQ: SMPTE ST 2084; HLG: BT.2100; white: BT.2408; primaries:
// BT.2087) and the player's tone curve as its README gives it, never from
// the code under test.
#include "media/elements/tonemap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace hdr {

constexpr double kWhite = 203, kDisplay = 2 * kWhite;
constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;

inline double pqNits(double e)
{
    const double p = std::pow(e, 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}
inline double pqSignal(double nits)
{
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}
constexpr double ha = 0.17883277, hb = 1 - 4 * ha;
inline const double hc = 0.5 - ha * std::log(4 * ha);
inline double hlgScene(double e) { return e <= 0.5 ? e * e / 3 : (std::exp((e - hc) / ha) + hb) / 12; }
inline double hlgSignal(double scene) { return scene <= 1.0 / 12 ? std::sqrt(3 * scene) : ha * std::log(12 * scene - hb) + hc; }

using Rgb = std::array<double, 3>;
inline Rgb times(const double (&m)[9], const Rgb &c)
{
    return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
            m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
}
constexpr double k709To2020[9] = {0.627404, 0.329283, 0.043313, 0.069097, 0.919540, 0.011362, 0.016391, 0.088013, 0.895595};
constexpr double k2020To709[9] = {1.660491, -0.587641, -0.072850, -0.124550, 1.132900, -0.008349, -0.018151, -0.100579, 1.118730};
inline double luminance2020(const Rgb &c) { return 0.2627 * c[0] + 0.6780 * c[1] + 0.0593 * c[2]; }

// Up to reference white as it is; above, rolled off in PQ from slope 1 to
// reach the display's peak at the stream's.
inline double rollOff(double nits, double peak)
{
    const double knee = pqSignal(kWhite), top = pqSignal(peak), room = pqSignal(kDisplay) - knee;
    const double e = pqSignal(nits);
    if (peak <= kDisplay || e <= knee)
        return nits;
    const double s = (top - knee) / room, t = std::min((e - knee) / (top - knee), 1.0);
    return pqNits(knee + room * s * t / (1 + (s - 1) * t));
}
// BT.709 display light, cd/m² → the levels shown: the brightest component
// rolled off, the rest by the same factor; BT.1886's gamma.
inline std::array<double, 3> shown(const Rgb &light, double peak)
{
    const double high = std::max({light[0], light[1], light[2]});
    const double f = high > 0 ? rollOff(high, peak) / high : 1;
    std::array<double, 3> levels{};
    for (int i = 0; i < 3; ++i)
        levels[i] = 255 * std::pow(std::clamp(light[i] * f / kDisplay, 0.0, 1.0), 1 / 2.4);
    return levels;
}
// BT.709 display light → the BT.2020 signal carrying it.
inline Rgb pqCarrying(const Rgb &light)
{
    Rgb c = times(k709To2020, light);
    for (double &v : c)
        v = pqSignal(std::max(v, 0.0));
    return c;
}
// HLG on its nominal 1,000 cd/m² display: the scene light that shows as this.
inline Rgb hlgCarrying(const Rgb &light)
{
    const Rgb display = times(k709To2020, light);
    const double yd = std::max(luminance2020(display), 1e-12) / 1000;
    const double ys = std::pow(yd, 1 / 1.2);
    Rgb c{};
    for (int i = 0; i < 3; ++i)
        c[i] = hlgSignal(std::max(display[i], 0.0) / 1000 / std::pow(ys, 0.2));
    return c;
}

// A signal as a 10-bit stream carries it, and as libswscale hands it on:
// full-range 16-bit.
inline Rgb tenBit(const Rgb &signal)
{
    Rgb q{};
    for (int i = 0; i < 3; ++i)
        q[i] = std::round(std::clamp(signal[i], 0.0, 1.0) * 876) / 876;
    return q;
}
// The BT.709 display light a BT.2020 signal stands for.
inline Rgb lightOf(const Rgb &signal, bool hlg)
{
    Rgb c{};
    for (int i = 0; i < 3; ++i)
        c[i] = hlg ? hlgScene(signal[i]) : pqNits(signal[i]);
    if (hlg) {
        const double gain = 1000 * std::pow(luminance2020(c), 0.2);
        for (double &v : c)
            v *= gain;
    }
    return times(k2020To709, c);
}

// The mapping's levels for one R'G'B' signal.
inline std::array<int, 3> mapped(const tonemap::Mapping &mapping, const Rgb &signal)
{
    std::array<std::uint16_t, 3> in{};
    for (int i = 0; i < 3; ++i)
        in[i] = std::uint16_t(std::lround(std::clamp(signal[i], 0.0, 1.0) * 65535));
    const std::uint16_t *const planes[3] = {&in[0], &in[1], &in[2]};
    std::uint32_t out = 0;
    mapping.row(planes, &out, 1, 16, 8, 0);
    return {int(out >> 16 & 0xFF), int(out >> 8 & 0xFF), int(out & 0xFF)};
}

inline GstVideoColorimetry colorimetry(GstVideoTransferFunction transfer)
{
    GstVideoColorimetry c{};
    c.range = GST_VIDEO_COLOR_RANGE_16_235;
    c.matrix = GST_VIDEO_COLOR_MATRIX_BT2020;
    c.transfer = transfer;
    c.primaries = GST_VIDEO_COLOR_PRIMARIES_BT2020;
    return c;
}

} // namespace hdr
