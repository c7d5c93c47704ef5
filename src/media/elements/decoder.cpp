#include "decoder.h"

#include "avformats.h"
#include "decodeskip.h"
#include "lateness.h"
#include "libav.h"
#include "threads.h"

#include <gst/video/video.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(vp_decoder_debug);
#define GST_CAT_DEFAULT vp_decoder_debug

namespace {

struct Codec
{
    const char *element, *longName;
    AVCodecID id;
    // libavcodec's decoder by name, where it is not the one it finds first
    // for the codec (its own AV1 decoder decodes only with hardware).
    const char *decoderName;
    const char *caps;
    // Whether libavcodec's own skipping of pictures no other refers to
    // (skip_frame) is right for the codec. H.265's skips the sub-layer
    // non-reference pictures of every sub-layer, which pictures of higher
    // sub-layers may refer to. FFmpeg 5.1's VP9 decoder and its libdav1d
    // wrapper do not look at skip_frame at all (later FFmpeg hands it to
    // libdav1d once, when opened).
    bool libavSkips;
    // How libavcodec is to thread it (0: the decoder keeps threads of its
    // own), and how many threads for the CPUs this process may use.
    int threadType;
    int (*threadsFor)(int usable, double pixelRate);
    // How far ahead of the clock its pictures want decoding (see decodeAhead).
    GstClockTime ahead = 0;
    // Whether libavcodec leaves the loop filter out when told
    // (skip_loop_filter); FFmpeg 5.1's VP9 decoder and libdav1d do not.
    bool filterSkips = false;
};

int framesThreads(int usable, double pixelRate) { return threading::forFrames(usable, pixelRate); }

// Frame threads for H.264 and H.265: x264 writes one slice a picture, where
// slice threads gain nothing.
constexpr Codec kCodecs[] = {
    {"vpavdec_h264", "H.264 (libavcodec, pictures not copied)", AV_CODEC_ID_H264, nullptr,
     "video/x-h264, stream-format = (string) { avc, avc3, byte-stream }, alignment = (string) au", true,
     FF_THREAD_FRAME, framesThreads, 0, true},
    {"vpavdec_h265", "H.265 (libavcodec, pictures not copied)", AV_CODEC_ID_HEVC, nullptr,
     "video/x-h265, stream-format = (string) { hvc1, hev1, byte-stream }, alignment = (string) au", false,
     FF_THREAD_FRAME, framesThreads, 0, true},
    // libdav1d takes whole temporal units, and the codec data as the
    // demuxers give it: the av1C record (Matroska) or bare OBUs; what it
    // cannot read there (1.22.0's qtdemux drops a byte of it) it leaves to
    // the sequence header in the stream. An encoder's hidden pictures,
    // those the rest of a group refer to, come together in a few temporal
    // units: one of SVT-AV1's 4K noise clip is 800 kB, where half are 3
    // bytes. Three pictures of room downstream (playsink's) left 241 of
    // 600 shown on all CPUs, 16 left 435-516, 32 left 575-579.
    {"vpavdec_av1", "AV1 (libavcodec's libdav1d, pictures not copied)", AV_CODEC_ID_AV1, "libdav1d",
     "video/x-av1, stream-format = (string) obu-stream, alignment = (string) tu", false, 0, threading::forAv1,
     GST_SECOND},
    // Whole superframes, as vp9parse gives by default: one picture shown
    // from each, its hidden one along. Frame threads: 4K VP9 (8 tile
    // columns, 24 Mbit/s, 300 pictures) decoded as fast as it goes on 15
    // CPUs took 2.2 s with 11 frame threads (7.8-8.9 CPU s, 288 MiB), 2.8-3.5
    // s with 11 slice threads (8.3-9.9 CPU s, 132 MiB); slice threads were
    // slower at 4, 8 and 15 too, their gain ending with the tile columns.
    {"vpavdec_vp9", "VP9 (libavcodec, pictures not copied)", AV_CODEC_ID_VP9, nullptr,
     "video/x-vp9, alignment = (string) super-frame", false, FF_THREAD_FRAME, framesThreads},
};


// A frame handed in this many frames before one whose picture has come,
// and not answered, is taken for one libavcodec left out: pictures come in
// showing order, and none comes later than that many frames after it in
// decoding order (the most any of the codecs reorders).
constexpr guint32 kMostReordered = 16;

// What the output caps are made of.
struct Shape
{
    GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
    int width = 0, height = 0;
    bool interlaced = false;
    AVRational sar{0, 1};
    bool fullRange = false;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
    std::optional<GstVideoMasteringDisplayInfo> mastering;
    std::optional<GstVideoContentLightLevel> light;

    bool operator==(const Shape &o) const
    {
        return format == o.format && width == o.width && height == o.height && interlaced == o.interlaced
               && sar.num == o.sar.num && sar.den == o.sar.den && fullRange == o.fullRange && range == o.range
               && matrix == o.matrix && primaries == o.primaries && transfer == o.transfer && chroma == o.chroma
               && mastering.has_value() == o.mastering.has_value()
               && (!mastering || gst_video_mastering_display_info_is_equal(&*mastering, &*o.mastering))
               && light.has_value() == o.light.has_value()
               && (!light || gst_video_content_light_level_is_equal(&*light, &*o.light));
    }
};

struct Decoder
{
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *picture = nullptr;
    GstVideoCodecState *input = nullptr;
    Shape shape;
    bool shaped = false;
    // What the stream last said of its brightness: encoders repeat it only
    // at keyframes, and the caps keep it in between.
    std::optional<GstVideoMasteringDisplayInfo> mastering;
    std::optional<GstVideoContentLightLevel> light;
    bool interlacedSeen = false;
    bool wrap = false;       // downstream reads video meta: pictures go as they are
    guint64 copied = 0;      // pictures copied since downstream was last asked
    int threads = 0;         // the property; 0 follows the CPUs
    std::atomic<guint64> decoded{0};
    std::atomic<guint64> skipped{0}; // left undecoded for being late
    std::atomic<guint64> unfilteredCount{0}; // handed in to be decoded without the loop filter
    guint64 slowness = 0;            // the property, ns a picture; object lock
    // The streaming thread's, as the two below.
    lateness::Policy policy;
    lateness::Pace pace;             // ns libavcodec takes for a picture
    gint64 spent = 0;                // µs in libavcodec for the picture being handed in
    GstClockTime lastOut = GST_CLOCK_TIME_NONE; // the latest time of a picture given or dropped
    // The latest picture decoded before the segment's start, held back
    // until the next comes: where the stream ends first (a seek past the
    // picture's end into the sound), it is the one shown.
    GstVideoCodecFrame *beforeSegment = nullptr;
    std::atomic<GstClockTime> latency{0}; // the pipeline's: pictures are shown that much after their time
    PicturesBeforeTarget skip; // told by step-target events at the source pad
    AccessUnits units;
    UndecodableLeading leading; // H.265: from where libavcodec last started
};

struct VpDecoder
{
    GstVideoDecoder parent;
    Decoder *d;
};
struct VpDecoderClass
{
    GstVideoDecoderClass parent;
    const Codec *codec;
};
GstVideoDecoderClass *g_parentClass = nullptr;

enum { PROP_0, PROP_MAX_THREADS, PROP_PICTURES_DECODED, PROP_PICTURES_SKIPPED, PROP_PICTURES_UNFILTERED, PROP_SLOWNESS };

Decoder &state(GstVideoDecoder *dec) { return *reinterpret_cast<VpDecoder *>(dec)->d; }
const Codec &codecOf(GstVideoDecoder *dec) { return *reinterpret_cast<VpDecoderClass *>(G_OBJECT_GET_CLASS(dec))->codec; }

// The frame a packet came in comes back with its picture, however
// libavcodec reorders: in the packet's opaque from FFmpeg 6 on (7 removed
// the context's reordered_opaque), in the context's before.
void tagPacket(Decoder &d, guint32 frameNumber)
{
#if LIBAVCODEC_VERSION_MAJOR >= 60
    d.packet->opaque = reinterpret_cast<void *>(std::uintptr_t(frameNumber));
#else
    d.context->reordered_opaque = frameNumber;
#endif
}

int frameNumberOf(const AVFrame *pic)
{
#if LIBAVCODEC_VERSION_MAJOR >= 60
    return int(reinterpret_cast<std::uintptr_t>(pic->opaque));
#else
    return int(pic->reordered_opaque);
#endif
}

// libavcodec keeps a stream's colour codes as the stream has them, 196 as
// well, which its enums cannot hold in C++: read as an integer, and what
// it does not know taken as unspecified.
template <typename Enum>
Enum colourField(const Enum &field, int known, Enum unspecified)
{
    static_assert(sizeof(Enum) == sizeof(int));
    int code;
    std::memcpy(&code, &field, sizeof code);
    return code >= 0 && code < known ? Enum(code) : unspecified;
}

// Frame flags since FFmpeg 6.1, which deprecated the fields.
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
bool interlacedPicture(const AVFrame *pic) { return pic->flags & AV_FRAME_FLAG_INTERLACED; }
bool topFieldFirst(const AVFrame *pic) { return pic->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST; }
#else
bool interlacedPicture(const AVFrame *pic) { return pic->interlaced_frame; }
bool topFieldFirst(const AVFrame *pic) { return pic->top_field_first; }
#endif

void closeContext(Decoder &d)
{
    if (d.context)
        libav::av().avcodec_free_context(&d.context);
}

// libavcodec's decoder for `codec`; null where libavcodec or that decoder
// is missing.
const AVCodec *findCodec(const Codec &codec)
{
    if (!libav::loaded())
        return nullptr;
    const AVCodec *found = codec.decoderName ? libav::av().avcodec_find_decoder_by_name(codec.decoderName)
                                             : libav::av().avcodec_find_decoder(codec.id);
    return found && found->id == codec.id ? found : nullptr;
}

bool openContext(GstVideoDecoder *dec, GstBuffer *config)
{
    Decoder &d = state(dec);
    const Codec &wanted = codecOf(dec);
    const AVCodec *codec = findCodec(wanted);
    if (!codec)
        GST_WARNING_OBJECT(dec, "libavcodec has no decoder %s", wanted.decoderName ?: "for the codec");
    d.context = codec ? libav::av().avcodec_alloc_context3(codec) : nullptr;
    if (!d.context)
        return false;
    if (config) {
        const gsize size = gst_buffer_get_size(config);
        d.context->extradata = static_cast<uint8_t *>(libav::av().av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!d.context->extradata) {
            closeContext(d);
            return false;
        }
        gst_buffer_extract(config, 0, d.context->extradata, size);
        d.context->extradata_size = int(size);
    }
    GST_OBJECT_LOCK(dec);
    const GstVideoInfo *info = d.input ? &d.input->info : nullptr;
    const double pixelRate = info && info->fps_n > 0 && info->fps_d > 0
        ? double(info->width) * info->height * info->fps_n / info->fps_d
        : 0.0;
    const int threads = d.threads > 0 ? d.threads : wanted.threadsFor(threading::usableCpus(), pixelRate);
    GST_OBJECT_UNLOCK(dec);
    d.context->thread_count = threads;
    d.context->thread_type = wanted.threadType;
    d.context->opaque = dec;
#if LIBAVCODEC_VERSION_MAJOR >= 60
    d.context->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
#endif
    if (const int error = libav::av().avcodec_open2(d.context, codec, nullptr); error < 0) {
        char text[128];
        GST_WARNING_OBJECT(dec, "cannot open the decoder: %s", libav::errorText(error, text));
        closeContext(d);
        return false;
    }
    GST_DEBUG_OBJECT(dec, "opened %s with %d threads", codec->name, threads);
    return true;
}

// Marks on frames left undecoded for being late: libavcodec was told it
// may skip it, or it was not handed to libavcodec at all.
gpointer const kHurried = GINT_TO_POINTER(1);
gpointer const kSkipped = GINT_TO_POINTER(2);

bool leftForLateness(GstVideoCodecFrame *frame)
{
    const gpointer mark = gst_video_codec_frame_get_user_data(frame);
    return mark == kHurried || mark == kSkipped;
}

// A frame left undecoded for being late goes as dropped, so that a QoS
// message tells of it, where its time is not before a picture's already
// given: the base class takes a time going back for output out of order,
// and no longer trusts any.
void dispose(GstVideoDecoder *dec, GstVideoCodecFrame *frame)
{
    Decoder &d = state(dec);
    if (GST_CLOCK_TIME_IS_VALID(frame->pts) && GST_CLOCK_TIME_IS_VALID(d.lastOut) && frame->pts < d.lastOut) {
        gst_video_decoder_release_frame(dec, frame);
        return;
    }
    if (GST_CLOCK_TIME_IS_VALID(frame->pts))
        d.lastOut = frame->pts;
    gst_video_decoder_drop_frame(dec, frame);
}

// Disposes of the frames waiting that `which` picks, in the order of their times.
template<typename Which> void disposeWaiting(GstVideoDecoder *dec, Which which)
{
    GList *frames = gst_video_decoder_get_frames(dec);
    std::vector<GstVideoCodecFrame *> picked;
    for (GList *l = frames; l; l = l->next) {
        auto *f = static_cast<GstVideoCodecFrame *>(l->data);
        if (f != state(dec).beforeSegment && which(f))
            picked.push_back(f);
        else
            gst_video_codec_frame_unref(f);
    }
    g_list_free(frames);
    std::stable_sort(picked.begin(), picked.end(),
                     [](GstVideoCodecFrame *a, GstVideoCodecFrame *b) { return a->pts + 1 < b->pts + 1; });
    for (GstVideoCodecFrame *f : picked)
        if (leftForLateness(f))
            dispose(dec, f);
        else
            gst_video_decoder_release_frame(dec, f);
}

// Before the picture of `out` goes: frames that libavcodec left out
// (skipped, broken, or dropped as out of order) are never answered. Found
// by decoding order, as timestamps need not be in showing order, they go,
// and the events they carry go on with the next; so do frames left
// undecoded for being late that are shown no later than it.
void releaseOlder(GstVideoDecoder *dec, GstVideoCodecFrame *out)
{
    disposeWaiting(dec, [out](GstVideoCodecFrame *f) {
        if (f == out)
            return false;
        if (f->system_frame_number + kMostReordered < out->system_frame_number)
            return true;
        return gst_video_codec_frame_get_user_data(f) == kSkipped && GST_CLOCK_TIME_IS_VALID(f->pts)
               && GST_CLOCK_TIME_IS_VALID(out->pts) && f->pts <= out->pts;
    });
}

// How late the picture of `frame` is on the pipeline's clock now; only
// while playing.
std::optional<GstClockTimeDiff> lateOnTheClock(GstVideoDecoder *dec, const GstVideoCodecFrame *frame)
{
    if (!GST_CLOCK_TIME_IS_VALID(frame->deadline) || GST_STATE(dec) != GST_STATE_PLAYING)
        return std::nullopt;
    GstClock *clock = gst_element_get_clock(GST_ELEMENT(dec));
    if (!clock)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(dec));
    if (!GST_CLOCK_TIME_IS_VALID(now) || now < base)
        return std::nullopt;
    return GST_CLOCK_DIFF(frame->deadline + state(dec).latency, now - base);
}

// The frame as the lateness policy sees it: its deadline after the sink's
// reports of lateness and on the clock, behind the frames libavcodec still
// has, at the pace it decodes.
lateness::Frame describe(GstVideoDecoder *dec, GstVideoCodecFrame *frame, bool unreferenced)
{
    Decoder &d = state(dec);
    lateness::Frame f;
    f.number = frame->system_frame_number;
    if (GST_CLOCK_TIME_IS_VALID(frame->pts))
        f.pts = gint64(frame->pts);
    f.duration = GST_CLOCK_TIME_IS_VALID(frame->duration) ? gint64(frame->duration) : 0;
    f.key = GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame);
    f.unreferenced = unreferenced;
    f.pace = d.pace.value();
    // Paused, a step's picture is never late, whatever was reported before.
    if (GST_STATE(dec) != GST_STATE_PLAYING)
        return f;
    if (const GstClockTimeDiff spare = gst_video_decoder_get_max_decode_time(dec, frame); spare != G_MAXINT64)
        f.spare = spare;
    f.late = lateOnTheClock(dec, frame);
    GList *frames = gst_video_decoder_get_frames(dec);
    for (GList *l = frames; l; l = l->next) {
        auto *other = static_cast<GstVideoCodecFrame *>(l->data);
        f.inFlight += other != frame && gst_video_codec_frame_get_user_data(other) != kSkipped;
    }
    g_list_free_full(frames, reinterpret_cast<GDestroyNotify>(gst_video_codec_frame_unref));
    return f;
}

// A picture decoded while late: the policy may now have the decoder wait
// for the next keyframe.
void followLateness(GstVideoDecoder *dec, GstVideoCodecFrame *out)
{
    Decoder &d = state(dec);
    lateness::Picture p;
    p.number = out->system_frame_number;
    if (GST_CLOCK_TIME_IS_VALID(out->pts))
        p.pts = gint64(out->pts);
    p.duration = GST_CLOCK_TIME_IS_VALID(out->duration) ? gint64(out->duration) : 0;
    p.hurried = gst_video_codec_frame_get_user_data(out) == kHurried;
    p.pace = d.pace.value();
    if (d.policy.waiting() || !p.hurried)
        return;
    p.late = lateOnTheClock(dec, out);
    if (d.policy.picture(p))
        GST_DEBUG_OBJECT(dec, "%" GST_STIME_FORMAT " behind: decoding again from the next keyframe",
                         GST_STIME_ARGS(p.late.value_or(0)));
}

bool shapeOf(GstVideoDecoder *dec, const AVFrame *pic, Shape &shape)
{
    const avformats::FormatPair *pair = avformats::formatOf(AVPixelFormat(pic->format));
    if (!pair || pic->width <= 0 || pic->height <= 0)
        return false;
    Decoder &d = state(dec);
    d.interlacedSeen |= interlacedPicture(pic);
    shape.format = pair->gst;
    shape.width = pic->width;
    shape.height = pic->height;
    shape.interlaced = d.interlacedSeen;
    shape.sar = pic->sample_aspect_ratio;
    shape.fullRange = pair->fullRange;
    shape.range = colourField(pic->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    shape.matrix = colourField(pic->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    shape.primaries = colourField(pic->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    shape.transfer = colourField(pic->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    shape.chroma = colourField(pic->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    if (const AVFrameSideData *side = libav::av().av_frame_get_side_data(pic, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        side && side->size >= sizeof(AVMasteringDisplayMetadata)) {
        GstVideoMasteringDisplayInfo info;
        if (avformats::masteringOf(*reinterpret_cast<const AVMasteringDisplayMetadata *>(side->data), info))
            d.mastering = info;
    }
    if (const AVFrameSideData *side = libav::av().av_frame_get_side_data(pic, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        side && side->size >= sizeof(AVContentLightMetadata)) {
        GstVideoContentLightLevel level;
        if (avformats::lightLevelOf(*reinterpret_cast<const AVContentLightMetadata *>(side->data), level))
            d.light = level;
    }
    shape.mastering = d.mastering;
    shape.light = d.light;
    return true;
}

// The output caps for `shape`: the stream's own (frame rate, and the rest
// libavcodec does not say) with what libavcodec says of the picture.
void setOutput(GstVideoDecoder *dec, const Shape &shape)
{
    Decoder &d = state(dec);
    GstVideoCodecState *out = gst_video_decoder_set_output_state(dec, shape.format, shape.width, shape.height, d.input);
    GstVideoInfo &info = out->info;
    const bool upstreamInterlaced = d.input && GST_VIDEO_INFO_IS_INTERLACED(&d.input->info);
    // Mixed: each picture says whether it is interlaced, and the
    // deinterlacer leaves the progressive ones alone.
    GST_VIDEO_INFO_INTERLACE_MODE(&info) = shape.interlaced || upstreamInterlaced ? GST_VIDEO_INTERLACE_MODE_MIXED
                                                                                  : GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    if (shape.sar.num > 0 && shape.sar.den > 0) {
        GST_VIDEO_INFO_PAR_N(&info) = shape.sar.num;
        GST_VIDEO_INFO_PAR_D(&info) = shape.sar.den;
    }
    avformats::setColorimetry(info, shape.fullRange, shape.range, shape.matrix, shape.primaries, shape.transfer);
    if (const GstVideoChromaSite site = avformats::chromaSiteOf(shape.chroma); site != GST_VIDEO_CHROMA_SITE_UNKNOWN
        && GST_VIDEO_INFO_IS_YUV(&info))
        info.chroma_site = site;
    // Into the caps here, which the base class otherwise makes of the info
    // alone; it prefers upstream's, where a parser found the same there.
    out->caps = gst_video_info_to_caps(&info);
    if (shape.mastering)
        gst_video_mastering_display_info_add_to_caps(&*shape.mastering, out->caps);
    if (shape.light)
        gst_video_content_light_level_add_to_caps(&*shape.light, out->caps);
    gst_video_codec_state_unref(out);
}

GstFlowReturn negotiate(GstVideoDecoder *dec)
{
    if (gst_video_decoder_negotiate(dec))
        return GST_FLOW_OK;
    gst_pad_mark_reconfigure(GST_VIDEO_DECODER_SRC_PAD(dec));
    return GST_PAD_IS_FLUSHING(GST_VIDEO_DECODER_SRC_PAD(dec)) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
}

// The caps for the picture, negotiated where they change or downstream asks.
GstFlowReturn configure(GstVideoDecoder *dec, const AVFrame *pic)
{
    Decoder &d = state(dec);
    Shape shape;
    if (!shapeOf(dec, pic, shape)) {
        GST_ELEMENT_ERROR(dec, CORE, NEGOTIATION, (nullptr),
                          ("no raw video format for libavcodec's pixel format %d", pic->format));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (!d.shaped || !(shape == d.shape)) {
        setOutput(dec, shape);
        d.shape = shape;
        d.shaped = true;
        return negotiate(dec);
    }
    if (gst_pad_check_reconfigure(GST_VIDEO_DECODER_SRC_PAD(dec)))
        return negotiate(dec);
    return GST_FLOW_OK;
}

// Before the segment's start, where the base class drops a picture.
bool beforeTheSegment(GstVideoDecoder *dec, const GstVideoCodecFrame *frame)
{
    const GstSegment &segment = dec->input_segment;
    return segment.format == GST_FORMAT_TIME && segment.rate > 0 && GST_CLOCK_TIME_IS_VALID(frame->pts)
           && frame->pts + (GST_CLOCK_TIME_IS_VALID(frame->duration) ? frame->duration : 0) <= segment.start;
}

GstFlowReturn output(GstVideoDecoder *dec, const AVFrame *pic)
{
    Decoder &d = state(dec);
    ++d.decoded;
    GstVideoCodecFrame *frame = gst_video_decoder_get_frame(dec, frameNumberOf(pic));
    if (!frame) // flushed meanwhile, or taken for lost
        return GST_FLOW_OK;
    // A later picture came: the one held goes as the base class would have
    // had it go, before any older is released.
    if (d.beforeSegment)
        gst_video_decoder_finish_frame(dec, std::exchange(d.beforeSegment, nullptr));
    releaseOlder(dec, frame);
    followLateness(dec, frame);
    GstFlowReturn ret = configure(dec, pic);
    GstVideoCodecState *out = ret == GST_FLOW_OK ? gst_video_decoder_get_output_state(dec) : nullptr;
    GstBuffer *buffer = nullptr;
    if (out) {
        buffer = d.wrap ? avformats::wrapPicture(pic, out->info) : nullptr;
        if (!buffer) {
            buffer = gst_video_decoder_allocate_output_buffer(dec);
            if (buffer && !avformats::copyPicture(pic, out->info, buffer))
                gst_clear_buffer(&buffer);
            // Asked while it was being set up itself (the scaler when the
            // area's size comes), downstream may not have answered at all:
            // asked again after 1, 4, 16 … copies.
            if (!d.wrap && ++d.copied > 0 && (d.copied & (d.copied - 1)) == 0 && __builtin_ctzll(d.copied) % 2 == 0)
                gst_pad_mark_reconfigure(GST_VIDEO_DECODER_SRC_PAD(dec));
        }
        if (buffer && GST_VIDEO_INFO_IS_INTERLACED(&out->info)) {
            if (interlacedPicture(pic))
                GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED);
            if (topFieldFirst(pic))
                GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF);
            if (pic->repeat_pict)
                GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_RFF);
        }
        gst_video_codec_state_unref(out);
    }
    if (!buffer) {
        gst_video_decoder_release_frame(dec, frame);
        return ret == GST_FLOW_OK ? GST_FLOW_ERROR : ret;
    }
    if (pic->flags & AV_FRAME_FLAG_CORRUPT)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    frame->output_buffer = buffer;
    if (GST_CLOCK_TIME_IS_VALID(frame->pts) && (!GST_CLOCK_TIME_IS_VALID(d.lastOut) || frame->pts > d.lastOut))
        d.lastOut = frame->pts;
    if (beforeTheSegment(dec, frame)) {
        d.beforeSegment = frame;
        return GST_FLOW_OK;
    }
    return gst_video_decoder_finish_frame(dec, frame);
}

// Nothing of the segment was decoded and the stream ends: its last picture
// stands at the segment's start, as the picture stays after it ends while
// playing.
GstFlowReturn showHeldAtTheEnd(GstVideoDecoder *dec)
{
    GstVideoCodecFrame *frame = std::exchange(state(dec).beforeSegment, nullptr);
    if (!frame)
        return GST_FLOW_OK;
    frame->pts = dec->input_segment.start;
    frame->dts = GST_CLOCK_TIME_NONE;
    return gst_video_decoder_finish_frame(dec, frame);
}

void dropHeld(Decoder &d)
{
    if (d.beforeSegment)
        gst_video_codec_frame_unref(std::exchange(d.beforeSegment, nullptr));
}

// Takes every picture libavcodec has ready; `more` tells whether it may
// have more after an error it reported.
GstFlowReturn receive(GstVideoDecoder *dec, bool &more)
{
    Decoder &d = state(dec);
    more = false;
    for (;;) {
        const gint64 from = g_get_monotonic_time();
        const int got = libav::av().avcodec_receive_frame(d.context, d.picture);
        d.spent += g_get_monotonic_time() - from;
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return GST_FLOW_OK;
        if (got < 0) {
            char text[128];
            GstFlowReturn ret = GST_FLOW_OK;
            GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, (nullptr), ("libavcodec: %s", libav::errorText(got, text)), ret);
            more = true;
            return ret;
        }
        const GstFlowReturn ret = output(dec, d.picture);
        libav::av().av_frame_unref(d.picture);
        if (ret != GST_FLOW_OK)
            return ret;
    }
}

GstFlowReturn drain(GstVideoDecoder *dec)
{
    Decoder &d = state(dec);
    if (!d.context)
        return GST_FLOW_OK;
    d.context->skip_frame = AVDISCARD_DEFAULT;
    GstFlowReturn ret = GST_FLOW_OK;
    if (libav::av().avcodec_send_packet(d.context, nullptr) == 0) {
        bool more = true;
        for (int errors = 0; more && ret == GST_FLOW_OK && errors < 100; ++errors)
            ret = receive(dec, more);
    }
    // After the end libavcodec takes nothing more until flushed.
    libav::av().avcodec_flush_buffers(d.context);
    d.leading.restart();
    return ret;
}

// Going to READY, where decodebin still takes another decoder when one fails.
gboolean onOpen(GstVideoDecoder *dec)
{
    if (!decoder::loadLibrary() || !findCodec(codecOf(dec))) {
        GST_ELEMENT_ERROR(dec, LIBRARY, INIT, (nullptr), ("libavcodec cannot be loaded, or has no such decoder"));
        return FALSE;
    }
    return TRUE;
}

gboolean onStart(GstVideoDecoder *dec)
{
    Decoder &d = state(dec);
    d.packet = libav::av().av_packet_alloc();
    d.picture = libav::av().av_frame_alloc();
    d.shaped = d.interlacedSeen = false;
    d.policy = lateness::Policy(codecOf(dec).filterSkips);
    d.pace = {};
    return d.packet && d.picture;
}

gboolean onStop(GstVideoDecoder *dec)
{
    Decoder &d = state(dec);
    dropHeld(d);
    closeContext(d);
    if (d.packet)
        libav::av().av_packet_free(&d.packet);
    if (d.picture)
        libav::av().av_frame_free(&d.picture);
    if (d.input)
        gst_video_codec_state_unref(d.input);
    d.input = nullptr;
    return TRUE;
}

bool sameBytes(GstBuffer *buffer, const uint8_t *data, int size)
{
    if (!buffer)
        return size == 0;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    const bool same = map.size == gsize(size) && (size == 0 || std::memcmp(map.data, data, map.size) == 0);
    gst_buffer_unmap(buffer, &map);
    return same;
}

gboolean onSetFormat(GstVideoDecoder *dec, GstVideoCodecState *input)
{
    Decoder &d = state(dec);
    if (!avformats::outputKnown(input->caps))
        return FALSE;
    if (d.input)
        gst_video_codec_state_unref(d.input);
    d.input = gst_video_codec_state_ref(input);
    d.units = AccessUnits(input->caps);
    // New caps with the same parameter sets (a frame rate learnt, say) go
    // on with the decoder as it is.
    if (d.context && sameBytes(input->codec_data, d.context->extradata, d.context->extradata_size))
        return TRUE;
    if (d.context) {
        drain(dec);
        closeContext(d);
    }
    d.shaped = false;
    d.mastering.reset();
    d.light.reset();
    d.leading.restart();
    return openContext(dec, input->codec_data);
}

GstFlowReturn onHandleFrame(GstVideoDecoder *dec, GstVideoCodecFrame *frame)
{
    Decoder &d = state(dec);
    if (!d.context) {
        gst_video_decoder_release_frame(dec, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const bool before = d.skip.holds(dec->input_segment, frame->input_buffer);
    const bool key = GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame);
    const bool waiting = !before && d.policy.waiting();
    if (waiting && d.policy.restarting()) {
        // Decoding starts again at the keyframe, as after a seek: the
        // pictures libavcodec holds are late, and would refer to pictures
        // it never had.
        libav::av().avcodec_flush_buffers(d.context);
        d.leading.restart();
        disposeWaiting(dec, [frame](GstVideoCodecFrame *f) { return f != frame; });
    }
    GstMapInfo map;
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        gst_video_decoder_release_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    // Before the target, pictures no other refers to are not decoded. Those
    // the NAL headers tell never reach libavcodec: skipped there, each would
    // still take a frame thread's turn. Its own skipping does the rest. H.265
    // and AV1 keyframes are read for their SPS or sequence header, H.265
    // pictures for the leading ones that cannot be decoded, and every VP9
    // packet for whether the stream stays error resilient. Late, pictures
    // no other refers to are not decoded either, and count as dropped.
    AccessUnits::Picture picture;
    if (!(waiting && !key)
        && (before || d.units.known() || (key && d.units.learnsFromKeyframes())
            || (d.units.h265() && d.leading.watching()))) {
        picture = d.units.read(map.data, map.size);
        if (d.leading.take(picture.h265Type) || (before && picture.unreferenced())) {
            gst_buffer_unmap(frame->input_buffer, &map);
            gst_video_decoder_release_frame(dec, frame);
            return GST_FLOW_OK;
        }
    }
    lateness::Decision decision;
    if (!before) {
        const lateness::Frame f = describe(dec, frame, picture.unreferenced());
        decision = d.policy.frame(f);
        GST_LOG_OBJECT(dec, "frame %u: %" GST_STIME_FORMAT " late, %" GST_STIME_FORMAT " spare, %d in flight, pace %.1f ms: %d%s",
                       f.number, GST_STIME_ARGS(f.late.value_or(0)), GST_STIME_ARGS(f.spare.value_or(0)), f.inFlight,
                       f.pace / 1e6, int(decision.action), decision.hurried ? ", hurried" : "");
    }
    if (decision.action == lateness::Action::WaitForKeyframe || decision.action == lateness::Action::Skip) {
        gst_buffer_unmap(frame->input_buffer, &map);
        ++d.skipped;
        gst_video_codec_frame_set_user_data(frame, kSkipped, nullptr);
        // Up to the keyframe it goes at once; otherwise once the pictures before it have.
        if (decision.action == lateness::Action::WaitForKeyframe)
            dispose(dec, frame);
        else
            gst_video_codec_frame_unref(frame);
        return GST_FLOW_OK;
    }
    const bool hurrying = decision.hurried;
    d.context->skip_frame = (before || hurrying) && codecOf(dec).libavSkips ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (hurrying)
        gst_video_codec_frame_set_user_data(frame, kHurried, nullptr);
    // Where even the pictures referred to could not keep up, those no other
    // refers to are decoded without the loop filter, at the cost of their
    // blocking edges, until the decoder is in time again.
    const bool unfiltered = decision.action == lateness::Action::DecodeUnfiltered;
    d.context->skip_loop_filter = unfiltered ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    d.unfilteredCount += unfiltered;
    GST_OBJECT_LOCK(dec);
    const guint64 slowness = d.slowness;
    GST_OBJECT_UNLOCK(dec);
    const bool playing = GST_STATE(dec) == GST_STATE_PLAYING;
    const gint64 from = g_get_monotonic_time();
    if (slowness)
        g_usleep(gulong(slowness / 1000));
    // Not reference counted: libavcodec copies the packet, and pads it.
    d.packet->data = map.data;
    d.packet->size = int(map.size);
    d.packet->flags = GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame) ? AV_PKT_FLAG_KEY : 0;
    tagPacket(d, frame->system_frame_number);
    int sent = libav::av().avcodec_send_packet(d.context, d.packet);
    d.spent = g_get_monotonic_time() - from;
    GstFlowReturn ret = GST_FLOW_OK;
    bool more = false;
    if (sent == AVERROR(EAGAIN)) {
        ret = receive(dec, more);
        const gint64 again = g_get_monotonic_time();
        sent = ret == GST_FLOW_OK ? libav::av().avcodec_send_packet(d.context, d.packet) : 0;
        d.spent += g_get_monotonic_time() - again;
    }
    gst_buffer_unmap(frame->input_buffer, &map);
    d.packet->data = nullptr;
    d.packet->size = 0;
    // Kept even when libavcodec refused the packet: it may still give a
    // picture for it, and if not, the frame goes with those left out.
    gst_video_codec_frame_unref(frame); // the base class keeps it until its picture comes
    if (sent < 0 && ret == GST_FLOW_OK) {
        char text[128];
        GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, (nullptr), ("libavcodec: %s", libav::errorText(sent, text)), ret);
        if (ret != GST_FLOW_OK)
            return ret;
    }
    if (ret == GST_FLOW_OK)
        ret = receive(dec, more);
    // With frame threads, libavcodec holds a picture back while all are
    // busy: the time it takes then is its pace. Not while prerolling, where
    // the first pictures pay for the threads' and pools' start.
    if (playing)
        d.pace.add(double(d.spent) * 1000);
    return ret;
}

gboolean onFlush(GstVideoDecoder *dec)
{
    Decoder &d = state(dec);
    dropHeld(d);
    if (d.context)
        libav::av().avcodec_flush_buffers(d.context);
    d.leading.restart();
    d.policy.flush();
    d.lastOut = GST_CLOCK_TIME_NONE;
    return TRUE;
}

gboolean onSinkQuery(GstVideoDecoder *dec, GstQuery *query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
        GstCaps *caps = nullptr;
        gst_query_parse_accept_caps(query, &caps);
        if (caps && !avformats::outputKnown(caps)) {
            gst_query_set_accept_caps_result(query, FALSE);
            return TRUE;
        }
    }
    return g_parentClass->sink_query(dec, query);
}

gboolean onSrcEvent(GstVideoDecoder *dec, GstEvent *event)
{
    if (state(dec).skip.follow(event)) {
        GST_DEBUG_OBJECT(dec, "told a step's target");
        gst_event_unref(event);
        return TRUE;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
        GstClockTime latency = 0;
        gst_event_parse_latency(event, &latency);
        state(dec).latency = GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
        // The base class throws away every picture due before the report's
        // time plus twice its lateness, as though the next picture would be
        // as late again. After a stall (the process stopped for 1.5 s), that
        // is 1.5 s of pictures more that would have been in time, as the
        // decoder is in time again at once. Told half, it throws away those
        // due before the report was made, the lateness policy the rest.
        GstQOSType type;
        gdouble proportion = 1;
        GstClockTimeDiff diff = 0;
        GstClockTime timestamp = GST_CLOCK_TIME_NONE;
        gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
        if (diff > 0 && GST_CLOCK_TIME_IS_VALID(timestamp)) {
            GstEvent *halved = gst_event_new_qos(type, proportion, diff / 2, timestamp);
            gst_event_set_seqnum(halved, gst_event_get_seqnum(event));
            gst_event_unref(event);
            event = halved;
        }
    }
    return g_parentClass->src_event(dec, event);
}

// How far ahead of the clock pictures of the codec, for a stream of those
// input `caps`, should be decoded to be in time: where a stream's cost comes
// in a few of its pictures, or a stream is so heavy that a few CPUs cannot
// keep up, the room downstream must hold what is decoded meanwhile.
GstClockTime decodeAhead(const Codec &codec, const GstCaps *caps)
{
    if (codec.ahead)
        return codec.ahead;
    // 4K H.264 at 60 Mbit/s, every picture referred to, a keyframe every
    // 8.3 s, on one CPU: libavcodec decodes 22 a second where 30 are due, so
    // the decoder falls behind and waits for the next keyframe. It reaches
    // that keyframe seconds early; with room for a second of pictures it
    // decodes on from there ahead of the clock and stays in time that much
    // longer: of the 250 pictures from that keyframe on, 88 shown instead of
    // none. Not below: 1080p60 keeps up on one CPU without it, and its 35 MB
    // would cost the memory of 1080p playback.
    constexpr double kHeavy = 1920.0 * 1080.0 * 60.0; // pixels a second
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0, num = 0, den = 0;
    if (!s || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return 0;
    const bool rated = gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0;
    const double rate = rated ? double(num) / den : 30.0;
    return double(width) * height * rate > kHeavy ? GST_SECOND : 0;
}

// Answers how far ahead downstream should let it decode (decoder.h).
gboolean onSrcQuery(GstVideoDecoder *dec, GstQuery *query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_CUSTOM) {
        GstStructure *s = gst_query_writable_structure(query);
        if (gst_structure_has_name(s, decoder::kDecodeAheadQuery)) {
            GstCaps *caps = gst_pad_get_current_caps(GST_VIDEO_DECODER_SINK_PAD(dec));
            gst_structure_set(s, "time", G_TYPE_UINT64, guint64(decodeAhead(codecOf(dec), caps)), nullptr);
            if (caps)
                gst_caps_unref(caps);
            return TRUE;
        }
    }
    return g_parentClass->src_query(dec, query);
}

GstFlowReturn onFinish(GstVideoDecoder *dec)
{
    const GstFlowReturn ret = drain(dec);
    return ret == GST_FLOW_OK ? showHeldAtTheEnd(dec) : ret;
}
GstFlowReturn onDrain(GstVideoDecoder *dec) { return drain(dec); }

gboolean onDecideAllocation(GstVideoDecoder *dec, GstQuery *query)
{
    Decoder &d = state(dec);
    const bool wrap = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    if (wrap != d.wrap)
        d.copied = 0;
    d.wrap = wrap;
    // Wrapped pictures need no pool: none of its buffers is made in advance.
    if (d.wrap && gst_query_get_n_allocation_pools(query) > 0) {
        GstBufferPool *pool = nullptr;
        guint size = 0, min = 0, max = 0;
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
        gst_query_set_nth_allocation_pool(query, 0, pool, size, 0, max);
        if (pool)
            gst_object_unref(pool);
    }
    GST_DEBUG_OBJECT(dec, "pictures %s", d.wrap ? "wrapped" : "copied");
    return g_parentClass->decide_allocation(dec, query);
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *property)
{
    Decoder &d = state(GST_VIDEO_DECODER(object));
    if (id == PROP_MAX_THREADS) {
        GST_OBJECT_LOCK(object);
        d.threads = g_value_get_int(value);
        GST_OBJECT_UNLOCK(object);
    } else if (id == PROP_SLOWNESS) {
        GST_OBJECT_LOCK(object);
        d.slowness = g_value_get_uint64(value);
        GST_OBJECT_UNLOCK(object);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
    }
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *property)
{
    Decoder &d = state(GST_VIDEO_DECODER(object));
    if (id == PROP_MAX_THREADS) {
        GST_OBJECT_LOCK(object);
        g_value_set_int(value, d.threads);
        GST_OBJECT_UNLOCK(object);
    } else if (id == PROP_PICTURES_DECODED) {
        g_value_set_uint64(value, d.decoded);
    } else if (id == PROP_PICTURES_SKIPPED) {
        g_value_set_uint64(value, d.skipped);
    } else if (id == PROP_PICTURES_UNFILTERED) {
        g_value_set_uint64(value, d.unfilteredCount);
    } else if (id == PROP_SLOWNESS) {
        GST_OBJECT_LOCK(object);
        g_value_set_uint64(value, d.slowness);
        GST_OBJECT_UNLOCK(object);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
    }
}

void finalize(GObject *object)
{
    delete reinterpret_cast<VpDecoder *>(object)->d;
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer data)
{
    const auto *codec = static_cast<const Codec *>(data);
    reinterpret_cast<VpDecoderClass *>(klass)->codec = codec;
    g_parentClass = static_cast<GstVideoDecoderClass *>(g_type_class_peek_parent(klass));

    auto *object = G_OBJECT_CLASS(klass);
    object->set_property = setProperty;
    object->get_property = getProperty;
    object->finalize = finalize;
    g_object_class_install_property(
        object, PROP_MAX_THREADS,
        g_param_spec_int("max-threads", "Threads",
                         "Frame threads, or libdav1d's own; 0 follows the CPUs this process may use", 0, 64, 0,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_PICTURES_DECODED,
        g_param_spec_uint64("pictures-decoded", "Pictures decoded", "Pictures libavcodec has given back", 0,
                            G_MAXUINT64, 0, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_PICTURES_SKIPPED,
        g_param_spec_uint64("pictures-skipped", "Pictures skipped", "Pictures left undecoded for being late", 0,
                            G_MAXUINT64, 0, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_PICTURES_UNFILTERED,
        g_param_spec_uint64("pictures-unfiltered", "Pictures unfiltered",
                            "Pictures no other refers to handed to libavcodec to decode without the loop filter, for being late", 0,
                            G_MAXUINT64, 0, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // What a slow machine does to the decoder, on any machine.
    g_object_class_install_property(
        object, PROP_SLOWNESS,
        g_param_spec_uint64("slowness", "Slowness", "Time added to the decoding of each picture, in nanoseconds", 0,
                            10 * GST_SECOND, 0, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string(codec->caps)));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string(avformats::kRawCaps)));
    gst_element_class_set_static_metadata(element, codec->longName, "Codec/Decoder/Video",
                                          "Decodes with libavcodec and hands the pictures on without copying them",
                                          "Videoplayer");

    auto *video = GST_VIDEO_DECODER_CLASS(klass);
    video->open = onOpen;
    video->start = onStart;
    video->stop = onStop;
    video->set_format = onSetFormat;
    video->handle_frame = onHandleFrame;
    video->flush = onFlush;
    video->finish = onFinish;
    video->drain = onDrain;
    video->decide_allocation = onDecideAllocation;
    video->src_event = onSrcEvent;
    video->src_query = onSrcQuery;
    video->sink_query = onSinkQuery;
}

void instanceInit(GTypeInstance *instance, gpointer)
{
    auto *self = reinterpret_cast<VpDecoder *>(instance);
    self->d = new Decoder;
    auto *dec = GST_VIDEO_DECODER(instance);
    gst_video_decoder_set_packetized(dec, TRUE);
    gst_video_decoder_set_needs_format(dec, TRUE);
    gst_video_decoder_set_use_default_pad_acceptcaps(dec, TRUE);
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(dec));
}

std::vector<GType> &ownTypes()
{
    static std::vector<GType> types;
    return types;
}

} // namespace

namespace decoder {

bool registerIn(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(vp_decoder_debug, "vpavdec", 0, "the player's own decoders on libavcodec");
    for (const Codec &codec : kCodecs) {
        GTypeInfo info{};
        info.class_size = sizeof(VpDecoderClass);
        info.class_init = classInit;
        info.class_data = &codec;
        info.instance_size = sizeof(VpDecoder);
        info.instance_init = instanceInit;
        g_autofree gchar *typeName = g_strdup_printf("VpDecoder_%s", codec.element);
        const GType type = g_type_register_static(GST_TYPE_VIDEO_DECODER, typeName, &info, GTypeFlags(0));
        // Above the plugins' (primary); parsers still go first.
        if (!gst_element_register(plugin, codec.element, GST_RANK_PRIMARY + 2, type))
            return false;
        ownTypes().push_back(type);
    }
    return true;
}

bool loadLibrary()
{
    const bool loaded = libav::loaded();
    // Streams go to the elements that took them before where libavcodec,
    // or its decoder for the codec, is missing.
    static std::once_flag pruned;
    std::call_once(pruned, [loaded] {
        GstRegistry *registry = gst_registry_get();
        for (const Codec &codec : kCodecs) {
            if (loaded && findCodec(codec))
                continue;
            if (GstPluginFeature *feature = gst_registry_lookup_feature(registry, codec.element)) {
                GST_WARNING("no libavcodec decoder for %s: not used", codec.element);
                gst_registry_remove_feature(registry, feature);
                gst_object_unref(feature);
            }
        }
    });
    return loaded;
}

bool isOwn(GstElement *element)
{
    const auto &types = ownTypes();
    return std::any_of(types.begin(), types.end(), [&](GType t) { return G_TYPE_CHECK_INSTANCE_TYPE(element, t); });
}

GstQuery *newDecodeAheadQuery()
{
    return gst_query_new_custom(GST_QUERY_CUSTOM, gst_structure_new_empty(kDecodeAheadQuery));
}

GstClockTime decodeAheadOf(GstQuery *query)
{
    const GstStructure *s = gst_query_get_structure(query);
    guint64 time = 0;
    if (!s || !gst_structure_has_name(s, kDecodeAheadQuery) || !gst_structure_get_uint64(s, "time", &time))
        return 0;
    return time;
}

} // namespace decoder
