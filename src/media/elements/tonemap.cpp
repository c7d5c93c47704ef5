#include "tonemap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <immintrin.h>

namespace tonemap {
namespace {

// Where HDR puts graphics white and the diffuse white of a scene (BT.2408);
// an SDR stream's white.
constexpr double kSdrWhite = 203;
// An SDR display shows HDR as a display of twice that would: reference
// white at 191 of 255, one stop of room above it for the highlights.
constexpr double kDisplayPeak = 2 * kSdrWhite;
// What a stream that says nothing of its brightness is taken to reach, and
// HLG's nominal display.
constexpr double kDefaultPeak = 1000;
// PQ's own range.
constexpr double kPqPeak = 10000;

double pqToNits(double e)
{
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    return kPqPeak * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double nitsToPq(double nits)
{
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(std::max(nits, 0.0) / kPqPeak, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// Scene light, 0 to 1.
double hlgToScene(double e)
{
    // With b and c derived from a this way the two branches meet: at e = 0.5 both give 1/12, and e
    // = 1 gives 1.
    constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// The highlights of a stream reaching `peak` brought down to the display's
// peak, in PQ as BT.2390's EETF does: the same up to reference white, then
// slope 1 rolling off to reach the display's peak at the stream's. A
// rational curve where BT.2390 has a Hermite spline, which with its knee
// held at white would overshoot for peaks above ~1,600 cd/m².
double rollOff(double nits, double peak)
{
    const double knee = nitsToPq(kSdrWhite), top = nitsToPq(peak), room = nitsToPq(kDisplayPeak) - knee;
    const double e = nitsToPq(nits);
    if (e <= knee)
        return nits;
    const double s = (top - knee) / room, t = std::min((e - knee) / (top - knee), 1.0);
    return pqToNits(knee + room * s * t / (1 + (s - 1) * t));
}

using Matrix = std::array<double, 9>;

// Row-major, like all matrices here; the product applies b first, then a.
Matrix multiply(const Matrix &a, const Matrix &b)
{
    Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return m;
}

// The adjugate over the determinant, which is not tested for zero: the matrix must be invertible,
// as one built from three primaries that form a real triangle is.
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
    // Each column is one primary's XYZ at luminance 1, from its chromaticity: X = x / y, Y = 1, Z
    // = (1 - x - y) / y.
    const Matrix xyz = {p->Rx / p->Ry, p->Gx / p->Gy, p->Bx / p->By, 1, 1, 1,
                        (1 - p->Rx - p->Ry) / p->Ry, (1 - p->Gx - p->Gy) / p->Gy, (1 - p->Bx - p->By) / p->By};
    const Matrix inv = inverse(xyz);
    const double white[3] = {p->Wx / p->Wy, 1, (1 - p->Wx - p->Wy) / p->Wy};
    Matrix m = xyz;
    for (int c = 0; c < 3; ++c) {
        // The share of this primary in white: scaling the columns by these makes RGB (1, 1, 1)
        // land on the white point with luminance 1.
        const double s = inv[3 * c] * white[0] + inv[3 * c + 1] * white[1] + inv[3 * c + 2] * white[2];
        for (int r = 0; r < 3; ++r)
            m[3 * r + c] *= s;
    }
    return m;
}

} // namespace

double peakOf(const GstVideoMasteringDisplayInfo *mastering, const GstVideoContentLightLevel *light)
{
    // Under reference white is no HDR grade; over PQ's top, no light at
    // all. Content brighter than the display it was graded on was clipped
    // there: the lower of the two.
    const auto plausible = [](double nits) { return nits >= kSdrWhite && nits <= kPqPeak; };
    double peak = 0;
    if (light && plausible(light->max_content_light_level))
        peak = light->max_content_light_level;
    if (mastering) {
        const double display = mastering->max_display_mastering_luminance / 10000.0;
        if (plausible(display))
            peak = peak > 0 ? std::min(peak, display) : display;
    }
    return peak > 0 ? peak : kDefaultPeak;
}

bool Mapping::needed(const GstVideoColorimetry &colorimetry)
{
    return colorimetry.transfer == GST_VIDEO_TRANSFER_SMPTE2084
           || colorimetry.transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67
           || colorimetry.primaries == GST_VIDEO_COLOR_PRIMARIES_BT2020;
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

    // Linear light of the display's peak 1 for HDR, of SDR's white for the rest.
    const double peak = pq ? std::clamp(peakNits, kSdrWhite, kPqPeak) : kDefaultPeak;
    m_tones = (pq || m_hlg) && peak > kDisplayPeak;
    Tables &t = m_tables;
    for (size_t i = 0; i < t.linear.size(); ++i) {
        const double e = double(i) / double(t.linear.size() - 1); // 16-bit signals rounded to 12 bits
        t.linear[i] = float(pq ? pqToNits(e) / kDisplayPeak : m_hlg ? hlgToScene(e) : std::pow(e, 2.4));
    }
    const double top = peak / kDisplayPeak;
    for (size_t i = 0; i < t.ratio.size(); ++i) {
        const double x = std::max(double(i), 0.5) / double(t.ratio.size() - 1) * top;
        t.ratio[i] = float(rollOff(x * kDisplayPeak, peak) / kDisplayPeak / x);
    }
    t.toRatio = float((t.ratio.size() - 1) / top);
    for (size_t i = 0; i < t.encode.size(); ++i)
        t.encode[i] = std::uint32_t(std::lround(255 * std::pow(double(i) / double(t.encode.size() - 1), 2 / 2.4)));
    // HLG's display light: its nominal peak times scene luminance to the
    // system gamma's 1.2 (BT.2100). Indexed by the luminance's root, as the
    // factor is steepest near black.
    for (size_t i = 0; i < t.ootf.size(); ++i)
        t.ootf[i] = float(kDefaultPeak / kDisplayPeak * std::pow(double(i) / double(t.ootf.size() - 1), 0.4));
    const Matrix m = m_converts ? multiply(inverse(toXyz(GST_VIDEO_COLOR_PRIMARIES_BT709)), toXyz(primaries))
                                : Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::transform(m.begin(), m.end(), t.matrix, [](double v) { return float(v); });
    return true;
}

namespace {

// One pass a pixel, for each kind of stream, without a branch: minima and
// maxima, not jumps that varied pictures mispredict; for the pixels the
// vector version leaves.
template <bool Hlg, bool Converts, bool Tones>
void mapPixels(const Mapping::Tables &t, const std::uint16_t *inR, const std::uint16_t *inG, const std::uint16_t *inB,
               std::uint32_t *out, int from, int width, int r, int g, int b)
{
    const float *mx = t.matrix;
    const float ootfTop = float(t.ootf.size() - 1), ratioTop = float(t.ratio.size() - 1);
    const float encodeTop = float(t.encode.size() - 1);
    const std::uint32_t rest = ~((0xffu << r) | (0xffu << g) | (0xffu << b)); // the sink ignores the fourth byte
    for (int x = from; x < width; ++x) {
        const auto linear = [&](std::uint16_t v) { return t.linear[(v + 8u) >> 4]; };
        float c0 = linear(inR[x]), c1 = linear(inG[x]), c2 = linear(inB[x]);
        if constexpr (Hlg) {
            const float ys = std::min(std::max(0.2627f * c0 + 0.6780f * c1 + 0.0593f * c2, 0.0f), 1.0f);
            const float f = t.ootf[size_t(std::sqrt(ys) * ootfTop + 0.5f)];
            c0 *= f, c1 *= f, c2 *= f;
        }
        if constexpr (Converts) {
            const float r0 = mx[0] * c0 + mx[1] * c1 + mx[2] * c2;
            const float g0 = mx[3] * c0 + mx[4] * c1 + mx[5] * c2;
            const float b0 = mx[6] * c0 + mx[7] * c1 + mx[8] * c2;
            // Outside BT.709's gamut: towards the grey of the same
            // luminance, as mpv does, rather than clipped into another hue;
            // a component within 2 % of the luminance under zero, as the
            // rounding of any in-gamut colour leaves it, is clipped, where
            // the grey would tint a dark component far above the rest.
            const float low = std::min(std::min(r0, g0), b0);
            const float y = std::max(0.2126f * r0 + 0.7152f * g0 + 0.0722f * b0, 0.0f);
            const float k = std::max(-low - 0.02f * y, 0.0f) / std::max(y - low, 1e-6f);
            c0 = r0 + k * (y - r0), c1 = g0 + k * (y - g0), c2 = b0 + k * (y - b0);
        }
        if constexpr (Tones) {
            const float high = std::max(std::max(c0, c1), c2);
            const float f = t.ratio[size_t(std::min(std::max(high * t.toRatio, 0.0f), ratioTop) + 0.5f)];
            c0 *= f, c1 *= f, c2 *= f;
        }
        const auto encode = [&](float v) {
            return t.encode[size_t(std::sqrt(std::min(std::max(v, 0.0f), 1.0f)) * encodeTop + 0.5f)];
        };
        out[x] = encode(c0) << r | encode(c1) << g | encode(c2) << b | rest;
    }
}

// The vector version's steps; lambdas would not take the target.
__attribute__((target("avx2,fma"))) inline __m256 loadLinear(const float *linear, const std::uint16_t *in)
{
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    const __m256i i = _mm256_srli_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(8)), 4);
    return _mm256_i32gather_ps(linear, i, 4);
}

__attribute__((target("avx2,fma"))) inline __m256i roundedIndex(__m256 v)
{
    // Adding a half and truncating rounds as the scalar loop does, for values that are not
    // negative; the callers clamp theirs first.
    return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2,fma"))) inline __m256i encodeLinear(const int *table, __m256 top, __m256 v)
{
    const __m256 s = _mm256_sqrt_ps(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1)));
    return _mm256_i32gather_epi32(table, roundedIndex(_mm256_mul_ps(s, top)), 4);
}

// The same, eight pixels at a time, where the processor has AVX2; returns
// where it stopped.
template <bool Hlg, bool Converts, bool Tones>
__attribute__((target("avx2,fma"))) int mapPixelsAvx2(const Mapping::Tables &t, const std::uint16_t *inR,
                                                      const std::uint16_t *inG, const std::uint16_t *inB,
                                                      std::uint32_t *out, int width, int r, int g, int b)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
    const __m256 ootfTop = _mm256_set1_ps(float(t.ootf.size() - 1)), ratioTop = _mm256_set1_ps(float(t.ratio.size() - 1));
    const __m256 encodeTop = _mm256_set1_ps(float(t.encode.size() - 1)), toRatio = _mm256_set1_ps(t.toRatio);
    __m256 m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = _mm256_set1_ps(t.matrix[i]);
    const __m256i rest = _mm256_set1_epi32(int(~((0xffu << r) | (0xffu << g) | (0xffu << b))));
    const __m128i shiftR = _mm_cvtsi32_si128(r), shiftG = _mm_cvtsi32_si128(g), shiftB = _mm_cvtsi32_si128(b);
    const float *linear = t.linear.data();
    const int *encodeTable = reinterpret_cast<const int *>(t.encode.data());
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 c0 = loadLinear(linear, inR + x), c1 = loadLinear(linear, inG + x), c2 = loadLinear(linear, inB + x);
        if constexpr (Hlg) {
            __m256 ys = _mm256_fmadd_ps(_mm256_set1_ps(0.2627f), c0,
                                        _mm256_fmadd_ps(_mm256_set1_ps(0.6780f), c1, _mm256_mul_ps(_mm256_set1_ps(0.0593f), c2)));
            ys = _mm256_sqrt_ps(_mm256_min_ps(_mm256_max_ps(ys, zero), one));
            const __m256 f = _mm256_i32gather_ps(t.ootf.data(), roundedIndex(_mm256_mul_ps(ys, ootfTop)), 4);
            c0 = _mm256_mul_ps(c0, f), c1 = _mm256_mul_ps(c1, f), c2 = _mm256_mul_ps(c2, f);
        }
        if constexpr (Converts) {
            const __m256 r0 = _mm256_fmadd_ps(m[0], c0, _mm256_fmadd_ps(m[1], c1, _mm256_mul_ps(m[2], c2)));
            const __m256 g0 = _mm256_fmadd_ps(m[3], c0, _mm256_fmadd_ps(m[4], c1, _mm256_mul_ps(m[5], c2)));
            const __m256 b0 = _mm256_fmadd_ps(m[6], c0, _mm256_fmadd_ps(m[7], c1, _mm256_mul_ps(m[8], c2)));
            const __m256 low = _mm256_min_ps(_mm256_min_ps(r0, g0), b0);
            const __m256 y = _mm256_max_ps(
                _mm256_fmadd_ps(_mm256_set1_ps(0.2126f), r0,
                                _mm256_fmadd_ps(_mm256_set1_ps(0.7152f), g0, _mm256_mul_ps(_mm256_set1_ps(0.0722f), b0))),
                zero);
            const __m256 over = _mm256_max_ps(_mm256_fnmadd_ps(_mm256_set1_ps(0.02f), y, _mm256_sub_ps(zero, low)), zero);
            const __m256 k = _mm256_div_ps(over, _mm256_max_ps(_mm256_sub_ps(y, low), _mm256_set1_ps(1e-6f)));
            c0 = _mm256_fmadd_ps(k, _mm256_sub_ps(y, r0), r0);
            c1 = _mm256_fmadd_ps(k, _mm256_sub_ps(y, g0), g0);
            c2 = _mm256_fmadd_ps(k, _mm256_sub_ps(y, b0), b0);
        }
        if constexpr (Tones) {
            const __m256 high = _mm256_max_ps(_mm256_max_ps(c0, c1), c2);
            const __m256 at = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(high, toRatio), zero), ratioTop);
            const __m256 f = _mm256_i32gather_ps(t.ratio.data(), roundedIndex(at), 4);
            c0 = _mm256_mul_ps(c0, f), c1 = _mm256_mul_ps(c1, f), c2 = _mm256_mul_ps(c2, f);
        }
        __m256i px = _mm256_or_si256(_mm256_sll_epi32(encodeLinear(encodeTable, encodeTop, c0), shiftR), _mm256_sll_epi32(encodeLinear(encodeTable, encodeTop, c1), shiftG));
        px = _mm256_or_si256(_mm256_or_si256(px, _mm256_sll_epi32(encodeLinear(encodeTable, encodeTop, c2), shiftB)), rest);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), px);
    }
    return x;
}

template <bool Hlg, bool Converts, bool Tones>
void mapRow(const Mapping::Tables &t, const std::uint16_t *inR, const std::uint16_t *inG, const std::uint16_t *inB,
            std::uint32_t *out, int width, int r, int g, int b, bool plain)
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const int done = avx2 && !plain ? mapPixelsAvx2<Hlg, Converts, Tones>(t, inR, inG, inB, out, width, r, g, b) : 0;
    mapPixels<Hlg, Converts, Tones>(t, inR, inG, inB, out, done, width, r, g, b);
}

} // namespace

void Mapping::row(const std::uint16_t *const in[3], std::uint32_t *out, int width, int r, int g, int b,
                  Loops loops) const
{
    using Fn = void (*)(const Tables &, const std::uint16_t *, const std::uint16_t *, const std::uint16_t *,
                        std::uint32_t *, int, int, int, int, bool);
    static constexpr Fn kinds[8] = {mapRow<false, false, false>, mapRow<false, false, true>, mapRow<false, true, false>,
                                    mapRow<false, true, true>,   mapRow<true, false, false>, mapRow<true, false, true>,
                                    mapRow<true, true, false>,   mapRow<true, true, true>};
    kinds[m_hlg * 4 + m_converts * 2 + m_tones](m_tables, in[0], in[1], in[2], out, width, r, g, b,
                                                loops == Loops::Plain);
}

} // namespace tonemap
