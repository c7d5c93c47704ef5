/*
 * Turns what libavcodec tells of a decoded picture (its pixel format, colour, HDR metadata and
 * planes) into GStreamer's terms. A lookup in one constant table pairs the pixel formats, and a
 * GstVideoInfo built for that pair is what the colour and picture functions then work from. A
 * picture goes out either wrapped, its planes shared by reference count, or copied row by row into
 * a buffer the caller gives. No state is kept between calls, but wrapping a picture and later
 * freeing it both call through libav::av().
 */
#include "avformats.h"
#include "libav.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace avformats {
namespace {

// The flag marks full range: the YUVJ formats lay out samples as their YUV twins do and differ in
// range alone, so both share one GStreamer format. The table is therefore unambiguous only when
// searched by libavcodec's format.
constexpr FormatPair kFormats[] = {
    {AV_PIX_FMT_YUV420P, GST_VIDEO_FORMAT_I420, false},      {AV_PIX_FMT_YUVJ420P, GST_VIDEO_FORMAT_I420, true},
    {AV_PIX_FMT_YUV422P, GST_VIDEO_FORMAT_Y42B, false},      {AV_PIX_FMT_YUVJ422P, GST_VIDEO_FORMAT_Y42B, true},
    {AV_PIX_FMT_YUV444P, GST_VIDEO_FORMAT_Y444, false},      {AV_PIX_FMT_YUVJ444P, GST_VIDEO_FORMAT_Y444, true},
    {AV_PIX_FMT_GRAY8, GST_VIDEO_FORMAT_GRAY8, false},       {AV_PIX_FMT_NV12, GST_VIDEO_FORMAT_NV12, false},
    {AV_PIX_FMT_YUV420P10LE, GST_VIDEO_FORMAT_I420_10LE, false},
    {AV_PIX_FMT_YUV422P10LE, GST_VIDEO_FORMAT_I422_10LE, false},
    {AV_PIX_FMT_YUV444P10LE, GST_VIDEO_FORMAT_Y444_10LE, false},
    {AV_PIX_FMT_YUV420P12LE, GST_VIDEO_FORMAT_I420_12LE, false},
    {AV_PIX_FMT_YUV422P12LE, GST_VIDEO_FORMAT_I422_12LE, false},
    {AV_PIX_FMT_YUV444P12LE, GST_VIDEO_FORMAT_Y444_12LE, false},
    {AV_PIX_FMT_GBRP, GST_VIDEO_FORMAT_GBR, false},          {AV_PIX_FMT_GBRP10LE, GST_VIDEO_FORMAT_GBR_10LE, false},
    {AV_PIX_FMT_GBRP12LE, GST_VIDEO_FORMAT_GBR_12LE, false},
};

} // namespace

// Names the same fourteen formats as the second column of kFormats; a format added to one belongs
// in the other too.
const char *const kRawCaps = GST_VIDEO_CAPS_MAKE(
    "{ I420, Y42B, Y444, GRAY8, NV12, I420_10LE, I422_10LE, Y444_10LE, I420_12LE, I422_12LE, Y444_12LE, GBR, "
    "GBR_10LE, GBR_12LE }");

// 9-bit samples, more than 8 in grey alone, and 4:4:0 have none: libavcodec
// gives them in formats GStreamer has no match for.
bool outputKnown(const GstCaps *caps)
{
    // Each structure has to pass, so one unsupported alternative refuses the whole caps; empty
    // caps pass.
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        const gchar *chroma = gst_structure_get_string(s, "chroma-format");
        if (g_strcmp0(chroma, "4:4:0") == 0)
            return false;
        guint depth = 8;
        // Caps that do not tell the depth are not refused for it.
        if (!gst_structure_get_uint(s, "bit-depth-luma", &depth))
            continue;
        // So 10 bits in 4:2:0 pass, while 9 bits in 4:2:0 and 10 bits in 4:0:0 do not.
        if ((depth != 8 && depth != 10 && depth != 12) || (depth > 8 && g_strcmp0(chroma, "4:0:0") == 0))
            return false;
    }
    return true;
}

// The result points into the constant table, so nobody frees it; null means the format has no
// match.
const FormatPair *formatOf(AVPixelFormat format)
{
    const auto *pair = std::find_if(std::begin(kFormats), std::end(kFormats),
                                    [&](const FormatPair &p) { return p.av == format; });
    return pair == std::end(kFormats) ? nullptr : pair;
}

// Overwrites only what the stream tells: an unspecified value leaves what info already holds. The
// format has to be set in info beforehand, since the matrix step asks whether it is YUV.
void setColorimetry(GstVideoInfo &info, bool fullRange, AVColorRange range, AVColorSpace matrix,
                    AVColorPrimaries primaries, AVColorTransferCharacteristic transfer)
{
    GstVideoColorimetry &c = info.colorimetry;
    // The flag outranks the frame's own range: a YUVJ picture marked AVCOL_RANGE_MPEG still
    // becomes 0-255.
    if (fullRange || range == AVCOL_RANGE_JPEG)
        c.range = GST_VIDEO_COLOR_RANGE_0_255;
    else if (range == AVCOL_RANGE_MPEG)
        c.range = GST_VIDEO_COLOR_RANGE_16_235;
    // GBR pictures keep the matrix info came with, as a YUV matrix means nothing for them.
    // libavcodec's enumerators carry the ISO code points, so they go in unconverted.
    if (GST_VIDEO_INFO_IS_YUV(&info))
        if (const GstVideoColorMatrix m = gst_video_color_matrix_from_iso(matrix); m != GST_VIDEO_COLOR_MATRIX_UNKNOWN)
            c.matrix = m;
    if (const GstVideoColorPrimaries p = gst_video_color_primaries_from_iso(primaries);
        p != GST_VIDEO_COLOR_PRIMARIES_UNKNOWN)
        c.primaries = p;
    if (const GstVideoTransferFunction t = gst_video_transfer_function_from_iso(transfer);
        t != GST_VIDEO_TRANSFER_UNKNOWN)
        c.transfer = t;
}

// As gst-libav maps them.
GstVideoChromaSite chromaSiteOf(AVChromaLocation location)
{
    switch (location) {
    case AVCHROMA_LOC_LEFT: return GST_VIDEO_CHROMA_SITE_MPEG2;
    case AVCHROMA_LOC_CENTER: return GST_VIDEO_CHROMA_SITE_JPEG;
    case AVCHROMA_LOC_TOPLEFT: return GST_VIDEO_CHROMA_SITE_DV;
    case AVCHROMA_LOC_TOP: return GST_VIDEO_CHROMA_SITE_V_COSITED;
    default: return GST_VIDEO_CHROMA_SITE_UNKNOWN;
    }
}

namespace {
// A fraction in whole units, rounded: 17/25 at 50000 to one gives 34000. A zero or negative part
// gives 0, which also avoids dividing by zero.
guint32 scaled(AVRational r, guint32 unit)
{
    return r.num > 0 && r.den > 0 ? guint32(gst_util_uint64_scale_round(guint64(r.num), unit, guint64(r.den))) : 0;
}
} // namespace

// GStreamer's units: chromaticities in 0.00002, luminance in 0.0001 cd/m².
bool masteringOf(const AVMasteringDisplayMetadata &from, GstVideoMasteringDisplayInfo &to)
{
    // Cleared first, so when only primaries or only luminance are present the other half stays
    // zero.
    gst_video_mastering_display_info_init(&to);
    if (!from.has_primaries && !from.has_luminance)
        return false;
    if (from.has_primaries) {
        for (int i = 0; i < 3; ++i) {
            to.display_primaries[i].x = guint16(scaled(from.display_primaries[i][0], 50000));
            to.display_primaries[i].y = guint16(scaled(from.display_primaries[i][1], 50000));
        }
        to.white_point.x = guint16(scaled(from.white_point[0], 50000));
        to.white_point.y = guint16(scaled(from.white_point[1], 50000));
    }
    if (from.has_luminance) {
        to.max_display_mastering_luminance = scaled(from.max_luminance, 10000);
        to.min_display_mastering_luminance = scaled(from.min_luminance, 10000);
    }
    return true;
}

bool lightLevelOf(const AVContentLightMetadata &from, GstVideoContentLightLevel &to)
{
    gst_video_content_light_level_init(&to);
    // Clamped before narrowing: 70000 becomes 65535 instead of wrapping to 4464.
    to.max_content_light_level = guint16(std::min(from.MaxCLL, 65535u));
    to.max_frame_average_light_level = guint16(std::min(from.MaxFALL, 65535u));
    return from.MaxCLL > 0 || from.MaxFALL > 0;
}

namespace {

// The component the plane holds first, for its size.
int firstComponent(const GstVideoFormatInfo *finfo, int plane)
{
    // For NV12's second plane, which interleaves components 1 and 2, this gives 1, whose
    // subsampling is the plane's.
    gint components[GST_VIDEO_MAX_COMPONENTS];
    gst_video_format_info_component(finfo, guint(plane), components);
    return components[0];
}

// Runs when the GstMemory is freed, giving back the one reference taken for that plane.
void unrefAvBuffer(gpointer buffer)
{
    auto *ref = static_cast<AVBufferRef *>(buffer);
    libav::av().av_buffer_unref(&ref);
}

} // namespace

// Null when a plane is missing, has a stride that is not positive, or does not lie wholly inside
// one of the frame's buffers. All planes are checked before anything is allocated. The frame stays
// the caller's, as the result holds references of its own.
GstBuffer *wrapPicture(const AVFrame *pic, const GstVideoInfo &info)
{
    const GstVideoFormatInfo *finfo = info.finfo;
    const int planes = int(GST_VIDEO_INFO_N_PLANES(&info));
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    AVBufferRef *holders[GST_VIDEO_MAX_PLANES] = {};
    gsize sizes[GST_VIDEO_MAX_PLANES] = {};
    for (int p = 0; p < planes; ++p) {
        const int rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, firstComponent(finfo, p), pic->height);
        if (!pic->data[p] || pic->linesize[p] <= 0)
            return nullptr;
        sizes[p] = gsize(pic->linesize[p]) * gsize(rows);
        // Planes may share one AVBuffer or have one each, so the holder is found by address range.
        for (int b = 0; b < AV_NUM_DATA_POINTERS && pic->buf[b] && !holders[p]; ++b) {
            const uint8_t *start = pic->buf[b]->data;
            if (pic->data[p] >= start && pic->data[p] + sizes[p] <= start + pic->buf[b]->size)
                holders[p] = pic->buf[b];
        }
        if (!holders[p])
            return nullptr;
        strides[p] = pic->linesize[p];
        // Offsets count through the buffer's memories laid end to end, not through libavcodec's
        // allocation. With strides 1984, 992 and 992 and 1080 rows of 4:2:0, the planes start at
        // 0, 2142720 and 2678400.
        offsets[p] = p == 0 ? 0 : offsets[p - 1] + sizes[p - 1];
    }
    GstBuffer *buffer = gst_buffer_new();
    for (int p = 0; p < planes; ++p) {
        AVBufferRef *ref = libav::av().av_buffer_ref(holders[p]);
        if (!ref) {
            // Also frees the memories already appended, and with them the references of the
            // earlier planes.
            gst_buffer_unref(buffer);
            return nullptr;
        }
        // Read-only because the decoder may still predict other pictures from these same bytes.
        gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, ref->data, ref->size,
                                                                gsize(pic->data[p] - ref->data), sizes[p], ref,
                                                                unrefAvBuffer));
    }
    // Carries libavcodec's padded strides; without it a reader would assume the default layout for
    // the format.
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                   GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), guint(planes), offsets,
                                   strides);
    return buffer;
}

// The picture must have the format and at least the size info describes, as neither is checked;
// false means the buffer could not be mapped for writing.
bool copyPicture(const AVFrame *pic, const GstVideoInfo &info, GstBuffer *into)
{
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, into, GST_MAP_WRITE))
        return false;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        const int c = firstComponent(info.finfo, int(p));
        // Visible bytes only, without padding: a 1920-wide NV12 picture has 960 chroma pairs of 2
        // bytes, so 1920 a row.
        const gsize bytes = gsize(GST_VIDEO_FRAME_COMP_WIDTH(&frame, c)) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
        auto *to = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const int toStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        // Row by row, since the two strides may differ.
        for (int y = 0; y < rows; ++y)
            std::memcpy(to + gsize(y) * toStride, pic->data[p] + gsize(y) * pic->linesize[p], bytes);
    }
    gst_video_frame_unmap(&frame);
    return true;
}

} // namespace avformats
