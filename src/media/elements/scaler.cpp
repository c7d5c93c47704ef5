/*
 * Turns decoded pictures into the size and pixel format a sink asks for, as a GStreamer video
 * filter and as a one-off call on a single buffer. Caps are settled first, then setInfo has a Plan
 * prepared for that pair of formats, and transformFrame runs the plan on frame after frame. Within
 * a plan a picture is halved while the reduction is at least twofold, then libswscale does the
 * rest, followed by tone or gamut mapping where the colours need it. Formats missing from the
 * table go through GStreamer's own converter. The plan holds all buffers between frames, so it has
 * to be prepared before it runs.
 */
#include "scaler.h"

#include "tonemap.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Format
{
    // A row pairs two names for one memory layout. avFormat searches by the first, formatCaps
    // lists the first, and libswscale is given the second.
    GstVideoFormat gst;
    AVPixelFormat av;
};

// The formats decoders give that libswscale reads, planes in the same order
// on both sides; the sink's RGB formats come last.
constexpr Format kFormats[] = {
    {GST_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P},        {GST_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12},
    {GST_VIDEO_FORMAT_NV21, AV_PIX_FMT_NV21},           {GST_VIDEO_FORMAT_Y42B, AV_PIX_FMT_YUV422P},
    {GST_VIDEO_FORMAT_Y444, AV_PIX_FMT_YUV444P},        {GST_VIDEO_FORMAT_Y41B, AV_PIX_FMT_YUV411P},
    {GST_VIDEO_FORMAT_A420, AV_PIX_FMT_YUVA420P},       {GST_VIDEO_FORMAT_NV16, AV_PIX_FMT_NV16},
    {GST_VIDEO_FORMAT_I420_10LE, AV_PIX_FMT_YUV420P10LE}, {GST_VIDEO_FORMAT_I422_10LE, AV_PIX_FMT_YUV422P10LE},
    {GST_VIDEO_FORMAT_Y444_10LE, AV_PIX_FMT_YUV444P10LE}, {GST_VIDEO_FORMAT_I420_12LE, AV_PIX_FMT_YUV420P12LE},
    {GST_VIDEO_FORMAT_I422_12LE, AV_PIX_FMT_YUV422P12LE}, {GST_VIDEO_FORMAT_Y444_12LE, AV_PIX_FMT_YUV444P12LE},
    {GST_VIDEO_FORMAT_P010_10LE, AV_PIX_FMT_P010LE},    {GST_VIDEO_FORMAT_P016_LE, AV_PIX_FMT_P016LE},
    {GST_VIDEO_FORMAT_GBR, AV_PIX_FMT_GBRP},            {GST_VIDEO_FORMAT_GBR_10LE, AV_PIX_FMT_GBRP10LE},
    {GST_VIDEO_FORMAT_GBR_12LE, AV_PIX_FMT_GBRP12LE},   {GST_VIDEO_FORMAT_GBRA, AV_PIX_FMT_GBRAP},
    {GST_VIDEO_FORMAT_GRAY8, AV_PIX_FMT_GRAY8},         {GST_VIDEO_FORMAT_GRAY16_LE, AV_PIX_FMT_GRAY16LE},
    {GST_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422},        {GST_VIDEO_FORMAT_UYVY, AV_PIX_FMT_UYVY422},
    {GST_VIDEO_FORMAT_RGB, AV_PIX_FMT_RGB24},           {GST_VIDEO_FORMAT_BGR, AV_PIX_FMT_BGR24},
    {GST_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0},           {GST_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0},
    {GST_VIDEO_FORMAT_xRGB, AV_PIX_FMT_0RGB},           {GST_VIDEO_FORMAT_xBGR, AV_PIX_FMT_0BGR},
    {GST_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA},           {GST_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA},
    {GST_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB},           {GST_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR},
    {GST_VIDEO_FORMAT_RGB16, AV_PIX_FMT_RGB565LE},      {GST_VIDEO_FORMAT_BGR16, AV_PIX_FMT_BGR565LE},
};
// Where the sink's formats begin: what an X server's visual takes.
constexpr size_t kFirstOutput = 26;
// The index is counted by hand: 13 rows of two come before BGRx, so it is 26. A format put in
// above BGRx has to raise kFirstOutput too, or the build stops here instead of offering the sink a
// format it was not meant to get.
static_assert(kFormats[kFirstOutput].gst == GST_VIDEO_FORMAT_BGRx);

// AV_PIX_FMT_NONE is an ordinary answer, not an error: prepare takes it as the sign that
// GStreamer's converter has to step in.
AVPixelFormat avFormat(GstVideoFormat format)
{
    for (const Format &f : kFormats)
        if (f.gst == format)
            return f.av;
    return AV_PIX_FMT_NONE;
}

// Raw video caps of any size and frame rate for the table rows from `first` up to, but not
// including, `end`. The caller owns the result.
GstCaps *formatCaps(size_t first, size_t end)
{
    GValue list = G_VALUE_INIT, item = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    g_value_init(&item, G_TYPE_STRING);
    for (size_t i = first; i < end; ++i) {
        // The name is a constant string of GStreamer's, so the value may point at it without a
        // copy.
        g_value_set_static_string(&item, gst_video_format_to_string(kFormats[i].gst));
        gst_value_list_append_value(&list, &item);
    }
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                                        GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE, 0,
                                        1, G_MAXINT, 1, nullptr);
    // Moves the list into the structure, which owns it from here on; that is why `item` is unset
    // below and `list` is not.
    gst_structure_take_value(gst_caps_get_structure(caps, 0), "format", &list);
    g_value_unset(&item);
    return caps;
}


// A picture in memory of our own, or a view of one.
struct Picture
{
    // The pointers own nothing: whoever made the memory has to keep it while the picture is in
    // use. Strides are in bytes, also for 16-bit samples.
    int width = 0, height = 0;
    std::array<uint8_t *, 4> data{};
    std::array<int, 4> stride{};
};

// One output sample per 2 × 2 (or 2 × 1, 1 × 2) input samples, rounded;
// `Comps` samples to a pixel. Edges repeat the last row or column. Made for
// AVX2 too, where the processor has it: the whole picture goes through here.
template <typename T, int Comps>
__attribute__((target_clones("avx2", "default"))) void halveTyped(const uint8_t *src, int srcStride, int srcW, int srcH, uint8_t *dst, int dstStride, int dstW,
                int dstH, bool inX, bool inY)
{
    for (int y = 0; y < dstH; ++y) {
        // The clamp serves odd heights. With 5 rows going to 3, output row 2 wants rows 4 and 5
        // and gets row 4 twice. When the height stays, both pointers are the same row, and the
        // averages below come out as if there were just one.
        const int y0 = inY ? std::min(2 * y, srcH - 1) : std::min(y, srcH - 1);
        const int y1 = inY ? std::min(2 * y + 1, srcH - 1) : y0;
        const T *a = reinterpret_cast<const T *>(src + ptrdiff_t(y0) * srcStride);
        const T *b = reinterpret_cast<const T *>(src + ptrdiff_t(y1) * srcStride);
        T *out = reinterpret_cast<T *>(dst + ptrdiff_t(y) * dstStride);
        if (inX) {
            // Splitting off the last column keeps the clamp out of the main loop. With 5 columns
            // going to 3, `whole` is 2 and the last output column comes from input column 4 alone.
            const int whole = std::min(dstW, srcW / 2); // both columns inside
            for (int x = 0; x < whole; ++x)
                for (int c = 0; c < Comps; ++c) {
                    const int i = 2 * x * Comps + c, j = i + Comps;
                    // Adding 2 before the shift rounds to nearest: 10, 11, 11 and 11 give 45 >> 2
                    // = 11. Four 16-bit samples reach 262140, hence the 32-bit sum. With one row
                    // read twice this equals (left + right + 1) >> 1.
                    out[x * Comps + c] = T((uint32_t(a[i]) + a[j] + b[i] + b[j] + 2) >> 2);
                }
            for (int x = whole; x < dstW; ++x)
                for (int c = 0; c < Comps; ++c) {
                    // A plane one column wide lands here from the start, as `whole` is then 0; the
                    // clamp keeps it on column 0.
                    const int i = std::min(2 * x, srcW - 1) * Comps + c;
                    out[x * Comps + c] = T((uint32_t(a[i]) + b[i] + 1) >> 1);
                }
        } else {
            // The width stays, so samples are averaged straight down whatever their component.
            // With the height unchanged as well, (2a + 1) >> 1 is a again, a plain copy.
            for (int i = 0; i < dstW * Comps; ++i)
                out[i] = T((uint32_t(a[i]) + b[i] + 1) >> 1);
        }
    }
}

using HalveFn = void (*)(const uint8_t *, int, int, int, uint8_t *, int, int, int, bool, bool);

// The key puts bytes in the tens and components in the units, so 22 is a pair of 16-bit samples
// such as P010's chroma. Null means there is no halving for that layout, and planeLayouts relies
// on it to turn formats down.
HalveFn halveFn(int bytes, int comps)
{
    switch (bytes * 10 + comps) {
    case 11: return halveTyped<uint8_t, 1>;
    case 12: return halveTyped<uint8_t, 2>;
    case 13: return halveTyped<uint8_t, 3>;
    case 14: return halveTyped<uint8_t, 4>;
    case 21: return halveTyped<uint16_t, 1>;
    case 22: return halveTyped<uint16_t, 2>;
    default: return nullptr;
    }
}

// A plane's samples: bytes each and how many make a pixel. Nothing for a
// layout that cannot be halved plane by plane (packed 4:2:2, bit fields).
struct PlaneLayout
{
    // `comps` is the distance between pixels in samples, so padding counts: BGR0 has three
    // components but 4 here, and its unused byte is averaged along. Zeros mark a plane no
    // component has described yet.
    int bytes = 0, comps = 0;
};
// An empty result does not fail the conversion; prepareReadable then plans no halving and
// libswscale does the whole reduction.
std::vector<PlaneLayout> planeLayouts(AVPixelFormat format)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)))
        return {};
    // Packed formats with shared chroma, such as YUYV, hold two lumas for one chroma pair, so
    // averaging neighbours at a fixed distance would mix the wrong samples.
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && (d->log2_chroma_w || d->log2_chroma_h))
        return {};
    std::vector<PlaneLayout> planes(av_pix_fmt_count_planes(format));
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor &comp = d->comp[c];
        // The shift counts because the sample may sit high in its word: P010 has 10 bits shifted
        // by 6, which makes 16 and so two bytes.
        const int bytes = comp.depth + comp.shift > 8 ? 2 : 1;
        if (comp.depth + comp.shift > 16 || comp.step % bytes)
            return {};
        PlaneLayout &p = planes[comp.plane];
        // Components sharing a plane have to agree on sample size and spacing, since one call
        // halves the whole plane. NV12's U and V both give one byte and two components.
        if (p.bytes && (p.bytes != bytes || p.comps != comp.step / bytes))
            return {};
        p = {bytes, comp.step / bytes};
    }
    // This also turns away a plane left at zeros, so halve can call what halveFn returns without
    // checking it.
    for (const PlaneLayout &p : planes)
        if (!halveFn(p.bytes, p.comps))
            return {};
    return planes;
}

// One conversion between two fixed formats and sizes, by one of three routes: GStreamer's
// converter alone, GStreamer's unpacking followed by libswscale, or libswscale alone. run may be
// called any number of times after prepare has returned true. The unique_ptr members make the
// class uncopyable, which the raw handles need too, as the destructor frees them.
class Plan
{
public:
    ~Plan() { release(); }

    // Can be called again for new caps, since it begins by dropping what the last call built.
    // After a false return the plan must not be run; what was already made stays until the next
    // prepare or the destructor.
    bool prepare(const GstVideoInfo &in, const GstVideoInfo &out, double peakNits)
    {
        release();
        m_in = avFormat(GST_VIDEO_INFO_FORMAT(&in));
        m_outFormat = GST_VIDEO_INFO_FORMAT(&out);
        m_out = avFormat(m_outFormat);
        m_outW = GST_VIDEO_INFO_WIDTH(&out);
        m_outH = GST_VIDEO_INFO_HEIGHT(&out);
        if (m_in == AV_PIX_FMT_NONE && m_out != AV_PIX_FMT_NONE && tonemap::Mapping::needed(in.colorimetry)) {
            // GStreamer's converter maps no tones: it only unpacks what
            // libswscale cannot read, to 4:4:4 of the same colours, as deep
            // as HDR streams come.
            GstCaps *readable = gst_video_info_to_caps(const_cast<GstVideoInfo *>(&in));
            // Changing only the format in a copy of the input's caps carries its size and
            // colorimetry over, and the mapping needs the latter.
            gst_caps_set_simple(readable, "format", G_TYPE_STRING, "Y444_12LE", nullptr);
            const bool described = gst_video_info_from_caps(&m_readable, readable);
            gst_caps_unref(readable);
            if (!described)
                return false;
            m_unpacker = gst_video_converter_new(const_cast<GstVideoInfo *>(&in), &m_readable, nullptr);
            // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up:
            // 100 bytes would become 128.
            m_unpacked.reset(static_cast<uint8_t *>(std::aligned_alloc(64, (GST_VIDEO_INFO_SIZE(&m_readable) + 63) & ~size_t(63))));
            if (!m_unpacker || !m_unpacked)
                return false;
            // Has to come before prepareReadable, because the plane layouts, the halving and the
            // libswscale context all go by m_in, which is still NONE at this point.
            m_in = AV_PIX_FMT_YUV444P12LE;
            return prepareReadable(m_readable, peakNits);
        }
        // One unknown side is enough to hand over the whole job, scaling included. No mapping
        // takes place on this route.
        if (m_in == AV_PIX_FMT_NONE || m_out == AV_PIX_FMT_NONE) {
            m_converter = gst_video_converter_new(const_cast<GstVideoInfo *>(&in), const_cast<GstVideoInfo *>(&out),
                                                  nullptr);
            return m_converter != nullptr;
        }
        return prepareReadable(in, peakNits);
    }

    // Which route to take is read from the converters: prepare sets at most one of them, and
    // neither when libswscale reads the input directly.
    void run(const GstVideoFrame *in, GstVideoFrame *out)
    {
        if (m_converter) {
            gst_video_converter_frame(m_converter, in, out);
            return;
        }
        if (m_unpacker) {
            // A frame put together by hand over m_unpacked, with no GstBuffer behind it, so there
            // is nothing to map or unmap. Strides are read from `info`; just the plane addresses
            // have to be filled in.
            GstVideoFrame unpacked{};
            unpacked.info = m_readable;
            for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&m_readable); ++p)
                unpacked.data[p] = m_unpacked.get() + GST_VIDEO_INFO_PLANE_OFFSET(&m_readable, p);
            gst_video_converter_frame(m_unpacker, in, &unpacked);
            runReadable(&unpacked, out);
            return;
        }
        runReadable(in, out);
    }

private:
    // The rest of the way for a format libswscale reads.
    bool prepareReadable(const GstVideoInfo &in, double peakNits)
    {
        // Empty for layouts that cannot be halved, in which case the loop below does not run at
        // all.
        m_layouts = planeLayouts(m_in);
        // Halved while the rest of the way is at least twice: the last step,
        // under 2, is the filter's, so every source pixel counts.
        int w = GST_VIDEO_INFO_WIDTH(&in), h = GST_VIDEO_INFO_HEIGHT(&in);
        while (!m_layouts.empty()) {
            // Each axis is judged alone. From 3840 × 2160 to 1280 × 720 there is one step, to 1920
            // × 1080, and the filter does the remaining 1.5. From 1920 × 1080 to 400 × 1000 the
            // width goes to 960 and 480 while the height stays.
            const bool inX = w >= 2 * m_outW, inY = h >= 2 * m_outH;
            if (!inX && !inY)
                break;
            // Rounding up keeps an odd last column, 5 becoming 3. As an axis is halved only from
            // twice its target upwards, it cannot fall below the target.
            w = inX ? (w + 1) / 2 : w;
            h = inY ? (h + 1) / 2 : h;
            m_steps.push_back(allocate(w, h));
        }
        // What is left of a reduction, under 2, is smooth enough with the
        // triangle filter, at two thirds of the bicubic's cost; an
        // enlargement gets the bicubic's sharper edges.
        const int filter = w >= m_outW && h >= m_outH ? SWS_BILINEAR : SWS_BICUBIC;
        // Where the picture needs tone or gamut mapping, libswscale gives
        // 16-bit R'G'B' at the area's size, and the mapping makes the
        // sink's pixels of it: the fewest pixels, in one pass.
        m_mapped = m_mapping.prepare(in.colorimetry, peakNits) && shiftsOf(m_outFormat, m_shifts);
        // Set only if the colours need mapping and the output is one of the four formats shiftsOf
        // knows; otherwise libswscale writes the output format itself.
        if (m_mapped) {
            // Two bytes a sample, rounded up to 64: a width of 100 gives 200 and then 256. The
            // three planes follow one another in a single block, whose size is thereby a multiple
            // of 64 as well.
            m_rgbStride = (m_outW * 2 + 63) & ~63;
            m_rgb.reset(static_cast<uint8_t *>(std::aligned_alloc(64, size_t(m_rgbStride) * m_outH * 3)));
        }
        // Takes the size left after halving, not the source's, so runReadable has to pass the last
        // step's picture.
        m_sws = sws_getContext(w, h, m_in, m_outW, m_outH, m_mapped ? AV_PIX_FMT_GBRP16LE : m_out, filter, nullptr,
                               nullptr, nullptr);
        if (!m_sws)
            return false;
        // Matrices not listed below, unknown ones among them, keep libswscale's default
        // coefficients.
        int cs = SWS_CS_DEFAULT;
        switch (in.colorimetry.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT709: cs = SWS_CS_ITU709; break;
        case GST_VIDEO_COLOR_MATRIX_BT2020: cs = SWS_CS_BT2020; break;
        case GST_VIDEO_COLOR_MATRIX_SMPTE240M: cs = SWS_CS_SMPTE240M; break;
        case GST_VIDEO_COLOR_MATRIX_FCC: cs = SWS_CS_FCC; break;
        default: break;
        }
        // Any range other than the explicit 0 to 255 one is read as limited.
        const int fullIn = in.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
        // The output is full range, the 1 after its coefficients. Brightness is left at 0, and
        // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(m_sws, sws_getCoefficients(cs), fullIn, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        return true;
    }

    void runReadable(const GstVideoFrame *in, GstVideoFrame *out)
    {
        Picture from;
        from.width = GST_VIDEO_FRAME_WIDTH(in);
        from.height = GST_VIDEO_FRAME_HEIGHT(in);
        // The limit of 4 is the size of the arrays in Picture and of those for the output below.
        for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(in) && p < 4; ++p) {
            from.data[p] = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(in, p));
            from.stride[p] = GST_VIDEO_FRAME_PLANE_STRIDE(in, p);
        }
        // Every step reads what the one before it wrote. The buffers were allocated in prepare,
        // and `from` merely points into them, so the input frame itself is not written to.
        for (Step &step : m_steps) {
            halve(from, step.picture);
            from = step.picture;
        }
        std::array<uint8_t *, 4> dst{};
        std::array<int, 4> dstStride{};
        for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(out) && p < 4; ++p) {
            dst[p] = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(out, p));
            dstStride[p] = GST_VIDEO_FRAME_PLANE_STRIDE(out, p);
        }
        if (m_mapped) {
            // libswscale's planar RGB is green, blue, red.
            const size_t plane = size_t(m_rgbStride) * m_outH;
            // One block seen as three planes, each m_outH rows long; the fourth pointer stays
            // null.
            uint8_t *gbr[4] = {m_rgb.get(), m_rgb.get() + plane, m_rgb.get() + 2 * plane};
            int strides[4] = {m_rgbStride, m_rgbStride, m_rgbStride};
            sws_scale(m_sws, from.data.data(), from.stride.data(), 0, from.height, gbr, strides);
            for (int y = 0; y < m_outH; ++y) {
                const ptrdiff_t at = ptrdiff_t(y) * m_rgbStride;
                // The mapping takes red, green, blue, so the planes are picked in the order 2, 0,
                // 1.
                const uint16_t *rgb[3] = {reinterpret_cast<const uint16_t *>(gbr[2] + at),
                                          reinterpret_cast<const uint16_t *>(gbr[0] + at),
                                          reinterpret_cast<const uint16_t *>(gbr[1] + at)};
                m_mapping.row(rgb, reinterpret_cast<uint32_t *>(dst[0] + ptrdiff_t(y) * dstStride[0]), m_outW,
                              m_shifts.r, m_shifts.g, m_shifts.b);
            }
            return;
        }
        sws_scale(m_sws, from.data.data(), from.stride.data(), 0, from.height, dst.data(), dstStride.data());
    }

    // Clearing the pointers matters as much as freeing: run chooses its route by them, and
    // prepareReadable appends to m_steps. libswscale accepts a null context here, while
    // GStreamer's converters are checked first.
    void release()
    {
        sws_freeContext(m_sws);
        m_sws = nullptr;
        if (m_converter)
            gst_video_converter_free(m_converter);
        m_converter = nullptr;
        if (m_unpacker)
            gst_video_converter_free(m_unpacker);
        m_unpacker = nullptr;
        m_unpacked.reset();
        m_steps.clear();
        m_rgb.reset();
        m_mapped = false;
    }

    // Where a 32-bit RGB format keeps its components, as shifts of a
    // native-endian word; no alpha, which the mapping would have to fill.
    struct Shifts
    {
        int r = 0, g = 0, b = 0;
    };
    // Memory order read as a little-endian word: BGRx has blue in the lowest byte, so blue shifts
    // by 0, green by 8 and red by 16. A false return, as for BGRA, leaves `shifts` alone and makes
    // the plan go without mapping.
    static bool shiftsOf(GstVideoFormat format, Shifts &shifts)
    {
        static_assert(G_BYTE_ORDER == G_LITTLE_ENDIAN, "shifts for little-endian words");
        switch (format) {
        case GST_VIDEO_FORMAT_BGRx: shifts = {16, 8, 0}; return true;
        case GST_VIDEO_FORMAT_RGBx: shifts = {0, 8, 16}; return true;
        case GST_VIDEO_FORMAT_xRGB: shifts = {8, 16, 24}; return true;
        case GST_VIDEO_FORMAT_xBGR: shifts = {24, 16, 8}; return true;
        default: return false;
        }
    }

    // One halved picture with the block its pointers lead into. Moving a step as the vector grows
    // leaves the block where it is, so the pointers stay valid. It is freed with std::free because
    // it comes from aligned_alloc.
    struct Step
    {
        Picture picture;
        std::unique_ptr<uint8_t, decltype(&std::free)> memory{nullptr, &std::free};
    };

    // 64-byte rows for libswscale's vector code.
    Step allocate(int w, int h) const
    {
        Step step;
        Picture &p = step.picture;
        p.width = w;
        p.height = h;
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(m_in);
        size_t offsets[4] = {}, total = 0;
        for (size_t i = 0; i < m_layouts.size(); ++i) {
            // Planes 1 and 2 are the smaller ones except in RGB formats, where they are full-size
            // colours; plane 3, alpha, is full size too. halve repeats this rule and has to stay
            // in step with it, or it would write past a plane.
            const bool chroma = (i == 1 || i == 2) && (d->flags & AV_PIX_FMT_FLAG_RGB) == 0;
            const int pw = chroma ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
            const int ph = chroma ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
            p.stride[i] = (pw * m_layouts[i].bytes * m_layouts[i].comps + 63) & ~63;
            offsets[i] = total;
            total += size_t(p.stride[i]) * ph;
        }
        // The total is already a multiple of 64, so this adds exactly 64 bytes after the last row:
        // 128 becomes 192.
        step.memory.reset(static_cast<uint8_t *>(std::aligned_alloc(64, (total + 127) & ~size_t(63))));
        for (size_t i = 0; i < m_layouts.size(); ++i)
            p.data[i] = step.memory.get() + offsets[i];
        return step;
    }

    void halve(const Picture &from, const Picture &to) const
    {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(m_in);
        // The directions are not stored with the step but read off the sizes, which works because
        // halving makes any size from 2 upwards smaller, 3 becoming 2.
        const bool inX = to.width < from.width, inY = to.height < from.height;
        for (size_t i = 0; i < m_layouts.size(); ++i) {
            const bool chroma = (i == 1 || i == 2) && (d->flags & AV_PIX_FMT_FLAG_RGB) == 0;
            auto size = [&](const Picture &p) {
                return std::pair(chroma ? AV_CEIL_RSHIFT(p.width, d->log2_chroma_w) : p.width,
                                 chroma ? AV_CEIL_RSHIFT(p.height, d->log2_chroma_h) : p.height);
            };
            // A chroma plane may keep its size while the picture shrinks: at 2 pixels wide going
            // to 1, 4:2:0 chroma is 1 on both sides. halveTyped's edge loop covers that.
            const auto [sw, sh] = size(from);
            const auto [dw, dh] = size(to);
            halveFn(m_layouts[i].bytes, m_layouts[i].comps)(from.data[i], from.stride[i], sw, sh, to.data[i],
                                                             to.stride[i], dw, dh, inX, inY);
        }
    }

    // m_in is what the halving and libswscale read, which after unpacking is no longer the format
    // the frames arrive in.
    AVPixelFormat m_in = AV_PIX_FMT_NONE, m_out = AV_PIX_FMT_NONE;
    GstVideoFormat m_outFormat = GST_VIDEO_FORMAT_UNKNOWN;
    int m_outW = 0, m_outH = 0;
    std::vector<PlaneLayout> m_layouts;
    std::vector<Step> m_steps;
    SwsContext *m_sws = nullptr;
    GstVideoConverter *m_converter = nullptr;
    GstVideoConverter *m_unpacker = nullptr; // into m_readable, for the mapping
    GstVideoInfo m_readable{};
    std::unique_ptr<uint8_t, decltype(&std::free)> m_unpacked{nullptr, &std::free};
    tonemap::Mapping m_mapping;
    bool m_mapped = false;
    Shifts m_shifts;
    std::unique_ptr<uint8_t, decltype(&std::free)> m_rgb{nullptr, &std::free};
    int m_rgbStride = 0;
};

// GObject allocates this struct without running C++ constructors or destructors, so the plan is a
// plain pointer, made in vp_scaler_init and deleted in vp_scaler_finalize. `parent` has to stay
// first, as the casts between the types rely on a shared address.
struct VpScaler
{
    GstVideoFilter parent;
    Plan *plan;
    bool mapsOnly; // set before the caps, and kept
};

// GObject reserves property number 0, so the real ones start at 1.
enum { PROP_0, PROP_MAPS_ONLY };

// The 32-bit RGB formats the mapping writes.
GstCaps *mappedCaps(const GstStructure *from)
{
    GstStructure *s = gst_structure_copy(from);
    // Both fields describe the YUV input and would be wrong for the mapped RGB. Size and frame
    // rate stay as they are.
    gst_structure_remove_fields(s, "colorimetry", "chroma-site", nullptr);
    GValue list = G_VALUE_INIT, item = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    g_value_init(&item, G_TYPE_STRING);
    for (const char *format : {"BGRx", "RGBx", "xRGB", "xBGR"}) {
        g_value_set_static_string(&item, format);
        gst_value_list_append_value(&list, &item);
    }
    gst_structure_take_value(s, "format", &list);
    g_value_unset(&item);
    GstCaps *caps = gst_caps_new_empty();
    gst_caps_append_structure(caps, s);
    return caps;
}

// Caps with no colorimetry, or one that cannot be parsed, count as needing none, so such pictures
// pass unchanged when the element only maps.
bool needsMapping(const GstStructure *s)
{
    GstVideoColorimetry colorimetry;
    const char *text = gst_structure_get_string(s, "colorimetry");
    return text && gst_video_colorimetry_from_string(&colorimetry, text) && tonemap::Mapping::needed(colorimetry);
}
struct VpScalerClass
{
    GstVideoFilterClass parent;
};
// Defines vp_scaler_get_type and vp_scaler_parent_class, and expects vp_scaler_init and
// vp_scaler_class_init under exactly these names.
G_DEFINE_TYPE(VpScaler, vp_scaler, GST_TYPE_VIDEO_FILTER)

// Any size and format of ours on the other side; the same caps first, so
// that a picture that needs nothing passes through.
GstCaps *transformCaps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps, GstCaps *filter)
{
    // Mapping only, in front of a sink that scales and converts itself:
    // the same pictures, or those it cannot show as they are in RGB at
    // their own size.
    if (reinterpret_cast<VpScaler *>(trans)->mapsOnly && direction == GST_PAD_SINK) {
        GstCaps *result = gst_caps_new_empty();
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            const GstStructure *s = gst_caps_get_structure(caps, i);
            // Decided structure by structure, so caps that mix HDR and ordinary variants yield
            // both kinds. The merge takes over both of its arguments, which is why nothing is
            // unreferenced here.
            result = gst_caps_merge(result, needsMapping(s) ? mappedCaps(s) : gst_caps_copy_nth(caps, i));
        }
        if (filter) {
            // With the filter first in this mode, the result follows the filter's order of
            // preference.
            GstCaps *filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(result);
            result = filtered;
        }
        return result;
    }
    GstCaps *result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure *s = gst_structure_copy(gst_caps_get_structure(caps, i));
        gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                          nullptr);
        // A missing field allows any value, so these become free on the other side. The frame rate
        // is kept, as no frames are added or dropped.
        gst_structure_remove_fields(s, "format", "colorimetry", "chroma-site", "pixel-aspect-ratio", nullptr);
        result = gst_caps_merge_structure(result, s);
    }
    // Scaling, it makes the sink's RGB formats only; mapping only, its
    // source template takes every format, to pass them on.
    GstCaps *otherTemplate = direction == GST_PAD_SINK
                                 ? formatCaps(kFirstOutput, std::size(kFormats))
                                 : gst_pad_get_pad_template_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
    GstCaps *any = gst_caps_intersect(result, otherTemplate);
    gst_caps_unref(result);
    gst_caps_unref(otherTemplate);
    // For NV12 going to the sink this is empty, as the output formats are RGB; for BGRx it holds
    // the input's own caps and so comes first. The merge then consumes both, leaving `all` as the
    // one reference to hand on.
    GstCaps *same = gst_caps_intersect(caps, any);
    GstCaps *all = gst_caps_merge(same, any);
    if (filter) {
        GstCaps *filtered = gst_caps_intersect_full(filter, all, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(all);
        all = filtered;
    }
    return all;
}

// The other side's first format; the size it asks for, or else the
// picture's own.
GstCaps *fixateCaps(GstBaseTransform *, GstPadDirection, GstCaps *caps, GstCaps *othercaps)
{
    // Truncating leaves one structure to settle, and the caps have to be writable before it is
    // changed. Both calls take over the reference and may return another object.
    othercaps = gst_caps_truncate(othercaps);
    othercaps = gst_caps_make_writable(othercaps);
    const GstStructure *from = gst_caps_get_structure(caps, 0);
    GstStructure *to = gst_caps_get_structure(othercaps, 0);
    int width = 0, height = 0;
    if (gst_structure_get_int(from, "width", &width))
        gst_structure_fixate_field_nearest_int(to, "width", width);
    if (gst_structure_get_int(from, "height", &height))
        gst_structure_fixate_field_nearest_int(to, "height", height);
    if (gst_structure_has_field(to, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(to, "pixel-aspect-ratio", 1, 1);
    // Settles what is still open, such as a list of formats, where the first one wins.
    return gst_caps_fixate(othercaps);
}

// Either description may be absent from the caps; a null pointer tells tonemap::peakOf so.
double peakOf(GstCaps *caps)
{
    GstVideoMasteringDisplayInfo mastering;
    GstVideoContentLightLevel light;
    const bool hasMastering = gst_video_mastering_display_info_from_caps(&mastering, caps);
    const bool hasLight = gst_video_content_light_level_from_caps(&light, caps);
    return tonemap::peakOf(hasMastering ? &mastering : nullptr, hasLight ? &light : nullptr);
}

// Called once both sides' caps are fixed, before frames in them arrive. The input caps are used
// besides the GstVideoInfo because the mastering and light level data are found there.
gboolean setInfo(GstVideoFilter *filter, GstCaps *incaps, GstVideoInfo *in, GstCaps *, GstVideoInfo *out)
{
    auto *self = reinterpret_cast<VpScaler *>(filter);
    const bool same = GST_VIDEO_INFO_FORMAT(in) == GST_VIDEO_INFO_FORMAT(out)
                      && GST_VIDEO_INFO_WIDTH(in) == GST_VIDEO_INFO_WIDTH(out)
                      && GST_VIDEO_INFO_HEIGHT(in) == GST_VIDEO_INFO_HEIGHT(out);
    // Has to be set either way, as it persists from one negotiation to the next. In passthrough
    // the base class hands buffers on without calling transformFrame, so no plan is prepared for
    // it.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(filter), same);
    if (same)
        return TRUE;
    if (!self->plan->prepare(*in, *out, peakOf(incaps))) {
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, (nullptr), ("cannot scale %s to %s",
                          gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in)),
                          gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(out))));
        return FALSE;
    }
    return TRUE;
}

// The base class maps both frames before this and unmaps them after; setInfo has prepared the plan
// for their formats by then.
GstFlowReturn transformFrame(GstVideoFilter *filter, GstVideoFrame *in, GstVideoFrame *out)
{
    reinterpret_cast<VpScaler *>(filter)->plan->run(in, out);
    return GST_FLOW_OK;
}

void vp_scaler_init(VpScaler *self)
{
    self->plan = new Plan;
    self->mapsOnly = false;
}

// The value is just stored and no new negotiation is asked for, so it takes effect the next time
// transformCaps runs.
void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *param)
{
    if (id == PROP_MAPS_ONLY)
        reinterpret_cast<VpScaler *>(object)->mapsOnly = g_value_get_boolean(value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *param)
{
    if (id == PROP_MAPS_ONLY)
        g_value_set_boolean(value, reinterpret_cast<VpScaler *>(object)->mapsOnly);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
}

void vp_scaler_finalize(GObject *object)
{
    delete reinterpret_cast<VpScaler *>(object)->plan;
    // The parent's finalize comes last, as the instance has to be whole while the plan is deleted.
    G_OBJECT_CLASS(vp_scaler_parent_class)->finalize(object);
}

void vp_scaler_class_init(VpScalerClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = vp_scaler_finalize;
    G_OBJECT_CLASS(klass)->set_property = setProperty;
    G_OBJECT_CLASS(klass)->get_property = getProperty;
    // As a construct property it is set during creation, to its default if the creator gives no
    // value.
    g_object_class_install_property(
        G_OBJECT_CLASS(klass), PROP_MAPS_ONLY,
        g_param_spec_boolean("maps-only", "Maps only",
                             "Neither scales nor converts: passes the pictures a BT.709 display shows as they are, "
                             "and tone- or gamut-maps the others to RGB at their own size",
                             FALSE, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_CONSTRUCT)));
    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Scaler", "Filter/Converter/Video/Scaler",
                                          "Scales and converts the picture for the display", "Videoplayer");
    GstCaps *inputs = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(GST_VIDEO_FORMATS_ALL));
    // The base class looks its pads up by the names "sink" and "src". Both templates share
    // `inputs` and hold their own references, so the one made here is dropped below.
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, inputs));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, inputs));
    gst_caps_unref(inputs);
    auto *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->transform_caps = transformCaps;
    trans->fixate_caps = fixateCaps;
    auto *video = GST_VIDEO_FILTER_CLASS(klass);
    video->set_info = setInfo;
    video->transform_frame = transformFrame;
}

} // namespace

// Gives callers elsewhere in the program the same halving. False means there is none for that
// layout, such as three 16-bit components, and `dst` is then untouched. An odd source size goes
// with a target rounded up.
bool halvePlane(int bytes, int comps, const uint8_t *src, int srcStride, int srcW, int srcH, uint8_t *dst,
                int dstStride, int dstW, int dstH, bool inX, bool inY)
{
    const HalveFn halve = halveFn(bytes, comps);
    if (halve)
        halve(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, inX, inY);
    return halve;
}

GType scalerType() { return vp_scaler_get_type(); }

// Does for one buffer what the element does for a stream, with a plan built and thrown away in the
// call, so it costs more per picture. It takes the input's caps rather than a GstVideoInfo because
// peakOf needs them.
bool scalePicture(GstCaps *inCaps, GstBuffer *in, const GstVideoInfo &outInfo, GstBuffer *out)
{
    GstVideoInfo inInfo;
    if (!gst_video_info_from_caps(&inInfo, inCaps))
        return false;
    Plan plan;
    if (!plan.prepare(inInfo, outInfo, peakOf(inCaps)))
        return false;
    GstVideoFrame from, to;
    if (!gst_video_frame_map(&from, &inInfo, in, GST_MAP_READ))
        return false;
    if (!gst_video_frame_map(&to, const_cast<GstVideoInfo *>(&outInfo), out, GST_MAP_WRITE)) {
        // The input is already mapped at this point and would stay so if the function just
        // returned.
        gst_video_frame_unmap(&from);
        return false;
    }
    plan.run(&from, &to);
    gst_video_frame_unmap(&to);
    gst_video_frame_unmap(&from);
    return true;
}

