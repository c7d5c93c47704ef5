#include "tonemap.h"

#include <algorithm>
#include <cmath>

namespace tonemap {
namespace {

// Where an SDR display's white sits among HDR's absolute levels (BT.2408).
constexpr double kSdrWhite = 203;
// What a stream that says nothing of its brightness is taken to reach.
constexpr double kDefaultPeak = 1000;

double pqToNits(double e)
{
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Scene light, 0 to 1.
double hlgToScene(double e)
{
    constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// Hable's filmic curve, as mpv and FFmpeg's tonemap have it: it keeps some
// contrast in the highlights where the others flatten them, and on colour
// bars at 565 cd/m² in a 1,000 cd/m² stream it gives what mpv's GPU output
// shows to a level.
double hable(double x)
{
    constexpr double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}

using Matrix = std::array<double, 9>;

Matrix multiply(const Matrix &a, const Matrix &b)
{
    Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return m;
}

Matrix inverse(const Matrix &m)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
                       + m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// Linear RGB of these primaries to CIE XYZ.
Matrix toXyz(GstVideoColorPrimaries primaries)
{
    const GstVideoColorPrimariesInfo *p = gst_video_color_primaries_get_info(primaries);
    const Matrix xyz = {p->Rx / p->Ry, p->Gx / p->Gy, p->Bx / p->By, 1, 1, 1,
                        (1 - p->Rx - p->Ry) / p->Ry, (1 - p->Gx - p->Gy) / p->Gy, (1 - p->Bx - p->By) / p->By};
    const Matrix inv = inverse(xyz);
    const double white[3] = {p->Wx / p->Wy, 1, (1 - p->Wx - p->Wy) / p->Wy};
    Matrix m = xyz;
    for (int c = 0; c < 3; ++c) {
        const double s = inv[3 * c] * white[0] + inv[3 * c + 1] * white[1] + inv[3 * c + 2] * white[2];
        for (int r = 0; r < 3; ++r)
            m[3 * r + c] *= s;
    }
    return m;
}

} // namespace

double peakOf(const GstVideoMasteringDisplayInfo *mastering, const GstVideoContentLightLevel *light)
{
    if (light && light->max_content_light_level > 0)
        return light->max_content_light_level;
    if (mastering && mastering->max_display_mastering_luminance > 0)
        return mastering->max_display_mastering_luminance / 10000.0;
    return kDefaultPeak;
}

bool Mapping::prepare(const GstVideoColorimetry &colorimetry, double peakNits)
{
    const bool pq = colorimetry.transfer == GST_VIDEO_TRANSFER_SMPTE2084;
    m_hlg = colorimetry.transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67;
    // HDR comes in BT.2020 whatever else it says; other SDR primaries are
    // shown as they come, as they always were.
    GstVideoColorPrimaries primaries = colorimetry.primaries;
    if ((pq || m_hlg) && primaries != GST_VIDEO_COLOR_PRIMARIES_BT709)
        primaries = GST_VIDEO_COLOR_PRIMARIES_BT2020;
    m_converts = primaries == GST_VIDEO_COLOR_PRIMARIES_BT2020;
    if (!pq && !m_hlg && !m_converts)
        return false;

    // HLG's nominal display reaches 1,000 cd/m², its system gamma 1.2 there.
    const double peak = (m_hlg ? kDefaultPeak : pq ? peakNits : kSdrWhite) / kSdrWhite;
    m_peak = float(std::max(peak, 1.0));
    m_tones = peak > 1;
    for (size_t i = 0; i < m_linear.size(); ++i) {
        const double e = double(i) / double(m_linear.size() - 1);
        m_linear[i] = float(pq ? pqToNits(e) / kSdrWhite : m_hlg ? hlgToScene(e) : std::pow(e, 2.4));
    }
    for (int i = 0; i < kSteps; ++i) {
        const double s = std::max(double(i) / (kSteps - 1), 1e-4), x = s * s * m_peak;
        m_ratio[size_t(i)] = float(hable(x) / hable(m_peak) / x);
        m_encode[size_t(i)] = std::uint8_t(std::lround(255 * std::pow(s * s, 1 / 2.4)));
    }
    m_encode[0] = 0;
    for (size_t i = 0; i < m_ootf.size(); ++i)
        m_ootf[i] = float(kDefaultPeak / kSdrWhite * std::pow(double(i) / (m_ootf.size() - 1), 0.2));
    const Matrix m = m_converts ? multiply(inverse(toXyz(GST_VIDEO_COLOR_PRIMARIES_BT709)), toXyz(primaries))
                                : Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::transform(m.begin(), m.end(), m_matrix, [](double v) { return float(v); });
    return true;
}

void Mapping::row(const std::uint16_t *in, std::uint8_t *out, int width, int stride, int r, int g, int b) const
{
    constexpr float kTop = kSteps - 1;
    const float *mx = m_matrix;
    for (int x = 0; x < width; ++x, in += 3, out += stride) {
        float c0 = m_linear[in[0]], c1 = m_linear[in[1]], c2 = m_linear[in[2]];
        if (m_hlg) {
            const float ys = std::min(0.2627f * c0 + 0.6780f * c1 + 0.0593f * c2, 1.0f);
            const float f = m_ootf[size_t(ys * (m_ootf.size() - 1) + 0.5f)];
            c0 *= f, c1 *= f, c2 *= f;
        }
        if (m_converts) {
            const float r0 = mx[0] * c0 + mx[1] * c1 + mx[2] * c2;
            const float g0 = mx[3] * c0 + mx[4] * c1 + mx[5] * c2;
            const float b0 = mx[6] * c0 + mx[7] * c1 + mx[8] * c2;
            c0 = r0, c1 = g0, c2 = b0;
            // Outside BT.709's gamut: towards the grey of the same
            // luminance, as mpv does, rather than clipped into another hue;
            // a component within 2 % of the luminance under zero, as the
            // rounding of any in-gamut colour leaves it, is clipped, where
            // the grey would tint a dark component far above the rest.
            const float low = std::min({c0, c1, c2});
            const float y = std::max(0.2126f * c0 + 0.7152f * c1 + 0.0722f * c2, 0.0f);
            if (low < -0.02f * y) {
                const float t = (-low - 0.02f * y) / (y - low);
                c0 += t * (y - c0), c1 += t * (y - c1), c2 += t * (y - c2);
            }
        }
        if (m_tones) {
            const float high = std::max({c0, c1, c2});
            const float f = m_ratio[size_t(std::sqrt(std::clamp(high / m_peak, 0.0f, 1.0f)) * kTop + 0.5f)];
            c0 *= f, c1 *= f, c2 *= f;
        }
        const auto encode = [&](float v) {
            return m_encode[size_t(std::sqrt(std::clamp(v, 0.0f, 1.0f)) * kTop + 0.5f)];
        };
        out[r] = encode(c0);
        out[g] = encode(c1);
        out[b] = encode(c2);
    }
}

} // namespace tonemap
