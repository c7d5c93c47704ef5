#include "videooutput.h"

#include "elements/scaler.h"
#include "gstsession.h"
#include "subtitles/cues.h"
#include "windowpainter.h"

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// The elements decodeAhead finds in the bin.
constexpr const char *kScalerName = "scale", *kSizeName = "size", *kSinkName = "window", *kAheadName = "ahead";
// The area's size the bin was made for, before it is told a rectangle.
constexpr const char *kAreaWidth = "vp-area-width", *kAreaHeight = "vp-area-height";

// The elements only some streams need, made when a stream asks for them:
// loading their plugins alone costs an open a good part of its time.
class Fixes
{
public:
    // Watches what the stream says of itself at the bin's entrance.
    void watch(GstPad *entrance, GstElement *bin)
    {
        m_bin = bin;
        gst_pad_add_probe(entrance, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Fixes::onEvent, this,
                          [](gpointer p) { delete static_cast<Fixes *>(p); });
    }

private:
    // Called in the streaming thread before the event goes on: nothing else
    // flows through the bin meanwhile, and the event reaches what was put in.
    static GstPadProbeReturn onEvent(GstPad *entrance, GstPadProbeInfo *info, gpointer self)
    {
        auto *f = static_cast<Fixes *>(self);
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && !f->m_deinterlace && interlaced(event)) {
            f->m_deinterlace = f->insert(entrance, make({"deinterlace"}), nullptr);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG && !f->m_flip && turned(event)) {
            // videoflip knows fewer formats than decoders give: the converter
            // in front of it converts only those.
            std::vector<GstPtr<GstElement>> made = make({"videoconvert", "videoflip"});
            if (!made.empty())
                gst_util_set_object_arg(G_OBJECT(made.back().get()), "video-direction", "auto");
            // Fields are woven before the picture turns: a turned field is a column.
            f->m_flip = f->insert(entrance, std::move(made), f->m_deinterlace);
        }
        return GST_PAD_PROBE_OK;
    }

    static bool interlaced(GstEvent *event)
    {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const char *mode = s ? gst_structure_get_string(s, "interlace-mode") : nullptr;
        return mode && g_strcmp0(mode, "progressive") != 0;
    }

    static bool turned(GstEvent *event)
    {
        GstTagList *tags = nullptr;
        gst_event_parse_tag(event, &tags);
        GCharPtr orientation;
        return gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, OutParam(orientation))
               && g_strcmp0(orientation.get(), "rotate-0") != 0;
    }

    // New elements of `factories`; none when one is missing, and the picture
    // is then shown as it comes.
    static std::vector<GstPtr<GstElement>> make(std::initializer_list<const char *> factories)
    {
        std::vector<GstPtr<GstElement>> made;
        for (const char *factory : factories) {
            made.push_back(makeElement(factory));
            if (!made.back()) {
                GST_WARNING("no %s: the picture is shown as it comes", factory);
                return {};
            }
        }
        return made;
    }

    // Puts `made` into the chain after `after`, or first when null, and
    // returns the last of them.
    GstElement *insert(GstPad *entrance, std::vector<GstPtr<GstElement>> made, GstElement *after)
    {
        GstElement *next = after ? nextOf(after) : firstOf(entrance);
        if (made.empty() || !next)
            return nullptr;
        if (after)
            gst_element_unlink(after, next);
        GstElement *previous = after;
        for (const GstPtr<GstElement> &e : made) {
            gst_bin_add(GST_BIN(m_bin), e.get()); // the bin takes a reference of its own
            if (previous)
                gst_element_link(previous, e.get());
            previous = e.get();
        }
        if (!after) {
            GstPtr<GstPad> pad(gst_element_get_static_pad(made.front().get(), "sink"));
            gst_ghost_pad_set_target(GST_GHOST_PAD(entrance), pad.get());
        }
        gst_element_link(previous, next);
        for (auto e = made.rbegin(); e != made.rend(); ++e)
            gst_element_sync_state_with_parent(e->get());
        return previous;
    }

    // What the entrance leads to: another element may have been put in
    // front since (the room for decoding ahead).
    static GstElement *firstOf(GstPad *entrance)
    {
        GstPtr<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(entrance)));
        return target ? GST_PAD_PARENT(target.get()) : nullptr;
    }

    static GstElement *nextOf(GstElement *element)
    {
        GstPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
        GstPtr<GstPad> peer(gst_pad_get_peer(src.get()));
        return peer ? GST_PAD_PARENT(peer.get()) : nullptr;
    }

    // All in the bin, which owns this through the entrance's probe.
    GstElement *m_bin = nullptr, *m_deinterlace = nullptr, *m_flip = nullptr;
};

// Pictures that end at or before a time are dropped at the entrance, before
// they are scaled and converted, so that a step forward draws only the one
// it lands on. Only while a step needs it: the first picture that passes,
// or a flush, takes it away.
class Skip
{
public:
    static void watch(GstPad *entrance, GstClockTime until)
    {
        auto *skip = new Skip;
        skip->m_until = until;
        gst_segment_init(&skip->m_segment, GST_FORMAT_UNDEFINED);
        if (GstEvent *segment = gst_pad_get_sticky_event(entrance, GST_EVENT_SEGMENT, 0)) {
            gst_event_copy_segment(segment, &skip->m_segment);
            gst_event_unref(segment);
        }
        const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                           | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
        gst_pad_add_probe(entrance, types, &Skip::onData, skip, [](gpointer p) { delete static_cast<Skip *>(p); });
    }

private:
    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer self)
    {
        auto *skip = static_cast<Skip *>(self);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
            return skip->before(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_REMOVE;
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
            gst_event_copy_segment(event, &skip->m_segment);
        return GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
    }

    // Without a duration a picture's end is not known: it passes.
    bool before(GstBuffer *buffer) const
    {
        if (m_segment.format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer)
            || !GST_BUFFER_DURATION_IS_VALID(buffer))
            return false;
        const GstClockTime end = gst_segment_to_stream_time(&m_segment, GST_FORMAT_TIME,
                                                            GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
        return GST_CLOCK_TIME_IS_VALID(end) && end <= m_until;
    }

    GstClockTime m_until = GST_CLOCK_TIME_NONE;
    GstSegment m_segment; // the streaming thread's own once watching
};

// Draws the cues on at each picture's time over the picture as it reaches
// the sink, scaled to the area already: libass draws at the area's own
// resolution. A picture never waits for a cue: the demuxer sends cues
// ahead of the pictures they go with, and one that comes late shows from
// the next picture on.
class CueDrawing
{
public:
    static void watch(GstPad *pad, std::shared_ptr<SubtitleCues> cues)
    {
        auto *self = new CueDrawing;
        self->cues = std::move(cues);
        gst_video_info_init(&self->info);
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &CueDrawing::onData, self, [](gpointer p) { delete static_cast<CueDrawing *>(p); });
    }

private:
    static GstPadProbeReturn onData(GstPad *pad, GstPadProbeInfo *info, gpointer p)
    {
        auto *self = static_cast<CueDrawing *>(p);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (self->draw(pad, buffer))
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
        } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info); GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (!caps || !gst_video_info_from_caps(&self->info, caps))
                gst_video_info_init(&self->info);
        }
        return GST_PAD_PROBE_OK;
    }

    bool draw(GstPad *pad, GstBuffer *&buffer)
    {
        GstEvent *segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
        if (!segmentEvent)
            return false;
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(segmentEvent, &segment);
        const GstClockTime at = GST_BUFFER_PTS_IS_VALID(buffer) && segment->format == GST_FORMAT_TIME
                                    ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                    : GST_CLOCK_TIME_NONE;
        gst_event_unref(segmentEvent);
        if (!GST_CLOCK_TIME_IS_VALID(at))
            return false;
        return cues->drawOver(buffer, info, at);
    }

    std::shared_ptr<SubtitleCues> cues;
    GstVideoInfo info; // the streaming thread's own
};

} // namespace

// The last picture that came to the scaler, as decoded, and its stream
// time: a paused picture is scaled again from it when the area's size
// changes, where the sink could only draw what it holds. Written by the
// streaming thread, read by the application's.
struct VideoOutput::Kept
{
    std::mutex lock;
    BufferPtr picture;
    CapsPtr caps;
    GstClockTime at = GST_CLOCK_TIME_NONE;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    std::atomic<std::uint64_t> shownBySink{0}; // pictures the sink has been given
    // The stamp of the last picture the sink was given: with room between
    // the scaler and the sink, it need not be the one kept.
    std::atomic<GstClockTime> shownPts{GST_CLOCK_TIME_NONE};

    static GstPadProbeReturn onScalerInput(GstPad *pad, GstPadProbeInfo *info, gpointer p)
    {
        Kept *self = static_cast<std::shared_ptr<Kept> *>(p)->get();
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstClockTime at = GST_CLOCK_TIME_NONE;
        if (GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer))
                at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            gst_event_unref(event);
        }
        CapsPtr caps(gst_pad_get_current_caps(pad));
        const std::lock_guard<std::mutex> hold(self->lock);
        self->picture.reset(gst_buffer_ref(buffer));
        self->caps = std::move(caps);
        self->at = at;
        self->pts = GST_BUFFER_PTS(buffer);
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onSinkInput(GstPad *, GstPadProbeInfo *info, gpointer p)
    {
        Kept &self = **static_cast<std::shared_ptr<Kept> *>(p);
        self.shownPts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        self.shownBySink++;
        return GST_PAD_PROBE_OK;
    }
};

VideoOutput::~VideoOutput() = default;

std::unique_ptr<VideoOutput> VideoOutput::create(std::uintptr_t window, VideoPath path,
                                                 std::shared_ptr<SubtitleCues> cues, int areaWidth, int areaHeight)
{
    // XVideo scales in hardware; elsewhere our scaler scales and converts
    // the picture to the window's size and format in one step. An
    // interlaced or turned picture is deinterlaced or turned upright in
    // front, at the decoder's size. Subtitles are drawn at the rectangle's
    // size, so they take the scaling path.
    auto out = std::make_unique<VideoOutput>();
    const bool hasXv = gstsession::xvideoAvailable();
    const bool xv = !cues && (path == VideoPath::XVideo || (path == VideoPath::Auto && hasXv));
    out->m_bin.reset(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("videoout"))));
    const GstPtr<GstElement> convert = makeElement("vpscaler");
    // XVideo shows YUV as BT.709: an HDR or BT.2020 picture is mapped in
    // front of its converter, the rest pass.
    const GstPtr<GstElement> xvConvert = xv ? makeElement("videoconvert") : nullptr;
    if (convert && xv)
        g_object_set(convert.get(), "maps-only", TRUE, nullptr);
    out->m_sink = makeElement(xv && hasXv ? "xvimagesink" : "ximagesink");
    if (!xv)
        out->m_sizeFilter = makeElement("capsfilter");
    if (out->m_sink)
        gst_object_set_name(GST_OBJECT(out->m_sink.get()), kSinkName);
    if (out->m_sizeFilter)
        gst_object_set_name(GST_OBJECT(out->m_sizeFilter.get()), kSizeName);
    if (convert && !xv)
        gst_object_set_name(GST_OBJECT(convert.get()), kScalerName);
    g_object_set_data(G_OBJECT(out->m_bin.get()), kAreaWidth, GINT_TO_POINTER(std::max(areaWidth, 0)));
    g_object_set_data(G_OBJECT(out->m_bin.get()), kAreaHeight, GINT_TO_POINTER(std::max(areaHeight, 0)));
    std::vector<GstElement *> chain{convert.get(), xv ? xvConvert.get() : out->m_sizeFilter.get(),
                                    out->m_sink.get()};
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end())
        return nullptr;

    // The sink must not take the window's input events from the toolkit,
    // and is told of exposes by it: watching the window itself, the sink's
    // own thread would poll the display twenty times a second.
    g_object_set(out->m_sink.get(), "handle-events", FALSE, "handle-expose", FALSE, "force-aspect-ratio", FALSE,
                 nullptr);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(out->m_sink.get()), window);
    // A new size may come while the last one is still being negotiated:
    // the old caps stay acceptable until the new ones are in place.
    if (!xv)
        gst_util_set_object_arg(G_OBJECT(out->m_sizeFilter.get()), "caps-change-mode", "delayed");
    GstPtr<GstPad> sinkPad(gst_element_get_static_pad(out->m_sink.get(), "sink"));
    if (cues)
        CueDrawing::watch(sinkPad.get(), cues);
    out->m_cues = std::move(cues);
    out->m_window = window;
    if (!xv) {
        out->m_kept = std::make_shared<Kept>();
        const auto share = [&](GstPad *pad, GstPadProbeCallback callback) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, new std::shared_ptr<Kept>(out->m_kept),
                              [](gpointer p) { delete static_cast<std::shared_ptr<Kept> *>(p); });
        };
        GstPtr<GstPad> scalerPad(gst_element_get_static_pad(convert.get(), "sink"));
        share(scalerPad.get(), &Kept::onScalerInput);
        share(sinkPad.get(), &Kept::onSinkInput);
    }
    // The bin takes references of its own; ours go with this scope.
    for (size_t i = 0; i < chain.size(); ++i) {
        gst_bin_add(GST_BIN(out->m_bin.get()), chain[i]);
        if (i > 0)
            gst_element_link(chain[i - 1], chain[i]);
    }
    GstPtr<GstPad> pad(gst_element_get_static_pad(chain.front(), "sink"));
    GstPad *entrance = gst_ghost_pad_new("sink", pad.get());
    gst_element_add_pad(out->m_bin.get(), entrance);
    (new Fixes)->watch(entrance, out->m_bin.get());
    out->m_entrance = entrance;
    return out;
}

GstPtr<GstElement> VideoOutput::makeHiddenSink()
{
    GstPtr<GstElement> sink = makeElement("fakesink");
    if (sink)
        g_object_set(sink.get(), "sync", TRUE, nullptr);
    return sink;
}

bool VideoOutput::contains(GstObject *object) const
{
    return object == GST_OBJECT(m_bin.get()) || gst_object_has_as_ancestor(object, GST_OBJECT(m_bin.get()));
}

bool VideoOutput::isWindowSink(GstObject *object) const
{
    return object == GST_OBJECT(m_sink.get());
}

void VideoOutput::setWindow(std::uintptr_t window)
{
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_sink.get()), window);
    m_window = window;
    m_redrawn.reset();
    // A new window takes the rectangle afresh.
    if (!m_sizeFilter)
        m_width = m_height = 0;
}

bool VideoOutput::setRect(int left, int top, int width, int height)
{
    // Asked on every tick: the same rectangle again draws nothing.
    const bool resized = width != m_width || height != m_height;
    if (!resized && left == m_left && top == m_top)
        return false;
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    if (resized)
        m_redrawn.reset();
    if (!m_sizeFilter) {
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(m_sink.get()), left, top, width, height);
        expose();
        return false;
    }
    // The scaling path draws at the window's corner: only the size matters.
    if (!resized)
        return false;
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                     "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(m_sizeFilter.get(), "caps", caps.get(), nullptr);
    return true;
}

void VideoOutput::dropPicturesBefore(GstClockTime streamTime)
{
    Skip::watch(m_entrance, streamTime);
}

void VideoOutput::showPrerolledPicture(bool show)
{
    g_object_set(m_sink.get(), "show-preroll-frame", show, nullptr);
}

bool VideoOutput::sinkInfo(GstVideoInfo &info) const
{
    GstPtr<GstPad> pad(gst_element_get_static_pad(m_sink.get(), "sink"));
    CapsPtr caps(gst_pad_get_current_caps(pad.get()));
    return caps && gst_video_info_from_caps(&info, caps.get());
}

bool VideoOutput::holdsDecoded(int width, int height, int areaWidth, int areaHeight)
{
    // A decoded picture is 1.5 bytes a pixel (3 at 10 bits), the scaled
    // one 4 at the area's size; an area not known yet is taken as large.
    if (width <= 0 || height <= 0)
        return false;
    if (areaWidth <= 0 || areaHeight <= 0)
        return true;
    return 3.0 * width * height <= 4.0 * areaWidth * areaHeight;
}

guint64 VideoOutput::aheadBytes(GstClockTime time, double rate, guint64 pictureBytes)
{
    // Not known: the most any stream here has.
    if (!(rate > 0))
        rate = 60.0;
    // The picture the sink waits with beside those the time holds.
    const double pictures = std::ceil(double(time) / GST_SECOND * rate) + 1;
    return std::min<guint64>(guint64(pictures) * pictureBytes, G_MAXUINT);
}

namespace {

// Keeps the queue's bound in bytes at the lead's pictures of the size it
// holds them at, as they come.
struct AheadBound
{
    GstClockTime time;
    double rate;
    guint64 pictureBytes = 0;

    static GstPadProbeReturn onPicture(GstPad *pad, GstPadProbeInfo *info, gpointer p)
    {
        auto *self = static_cast<AheadBound *>(p);
        const guint64 bytes = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        if (bytes != self->pictureBytes) {
            self->pictureBytes = bytes;
            g_object_set(GST_PAD_PARENT(pad), "max-size-bytes",
                         guint(VideoOutput::aheadBytes(self->time, self->rate, bytes)), nullptr);
        }
        return GST_PAD_PROBE_OK;
    }
};

} // namespace

void VideoOutput::decodeAhead(GstElement *output, GstClockTime time, const GstCaps *streamCaps)
{
    if (time == 0 || !GST_IS_BIN(output))
        return;
    const GstPtr<GstElement> scaler(gst_bin_get_by_name(GST_BIN(output), kScalerName));
    const GstPtr<GstElement> size(gst_bin_get_by_name(GST_BIN(output), kSizeName));
    const GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(output), kSinkName));
    const GstPtr<GstElement> had(gst_bin_get_by_name(GST_BIN(output), kAheadName));
    if (!scaler || !size || !sink || had)
        return;
    const GstStructure *s =
        streamCaps && !gst_caps_is_empty(streamCaps) ? gst_caps_get_structure(streamCaps, 0) : nullptr;
    int width = 0, height = 0, num = 0, den = 0;
    if (s) {
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    const double rate = s && gst_structure_get_fraction(s, "framerate", &num, &den) && den > 0 ? double(num) / den : 0;
    // The area: the rectangle's once told, else the one the bin was made for.
    int areaWidth = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(output), kAreaWidth));
    int areaHeight = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(output), kAreaHeight));
    GstCaps *told = nullptr;
    g_object_get(size.get(), "caps", &told, nullptr);
    const CapsPtr sizeCaps(told);
    if (sizeCaps && !gst_caps_is_any(sizeCaps.get()) && !gst_caps_is_empty(sizeCaps.get())) {
        const GstStructure *a = gst_caps_get_structure(sizeCaps.get(), 0);
        int w = 0, h = 0;
        if (gst_structure_get_int(a, "width", &w) && gst_structure_get_int(a, "height", &h))
            areaWidth = w, areaHeight = h;
    }
    GstPtr<GstElement> ahead = makeElement("queue");
    if (!ahead)
        return;
    // Held where a picture is the smaller: as decoded in front of the
    // scaler when the area is larger, else scaled to the area. A 480p
    // picture scaled to a 1080p area is 8.3 MB; as decoded, 0.6.
    const bool decoded = holdsDecoded(width, height, areaWidth, areaHeight);
    GST_INFO_OBJECT(output, "room for %" GST_TIME_FORMAT " of %dx%d pictures, held %s (area %dx%d)",
                    GST_TIME_ARGS(time), width, height, decoded ? "as decoded" : "scaled", areaWidth, areaHeight);
    const guint64 guess = decoded ? guint64(3) * width * height : guint64(4) * areaWidth * areaHeight;
    g_object_set(ahead.get(), "name", kAheadName, "max-size-time", guint64(time), "max-size-buffers", 0u,
                 "max-size-bytes", guint(aheadBytes(time, rate, guess ? guess : 4u * 3840 * 2160)), nullptr);
    GstPtr<GstPad> in(gst_element_get_static_pad(ahead.get(), "sink"));
    gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, &AheadBound::onPicture, new AheadBound{time, rate},
                      [](gpointer p) { delete static_cast<AheadBound *>(p); });
    gst_bin_add(GST_BIN(output), ahead.get());
    if (!decoded) {
        gst_element_unlink(size.get(), sink.get());
        gst_element_link_many(size.get(), ahead.get(), sink.get(), nullptr);
    } else {
        // In front of the scaler, behind whatever turns or deinterlaces.
        GstPtr<GstPad> entrance(gst_element_get_static_pad(output, "sink"));
        GstPtr<GstPad> scalerIn(gst_element_get_static_pad(scaler.get(), "sink"));
        GstPtr<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(entrance.get())));
        if (target.get() == scalerIn.get()) {
            gst_ghost_pad_set_target(GST_GHOST_PAD(entrance.get()), in.get());
        } else {
            GstPtr<GstPad> peer(gst_pad_get_peer(scalerIn.get()));
            GstElement *before = peer ? GST_PAD_PARENT(peer.get()) : nullptr;
            if (before) {
                gst_element_unlink(before, scaler.get());
                gst_element_link(before, ahead.get());
            }
        }
        gst_element_link(ahead.get(), scaler.get());
    }
    gst_element_sync_state_with_parent(ahead.get());
}

bool VideoOutput::redrawAtSize()
{
    if (!m_kept || m_width <= 0 || m_height <= 0)
        return false;
    BufferPtr picture;
    CapsPtr caps;
    GstClockTime at = GST_CLOCK_TIME_NONE;
    bool kept = false;
    GstVideoInfo decoded;
    bool decodedKnown = false;
    {
        const std::lock_guard<std::mutex> hold(m_kept->lock);
        decodedKnown = m_kept->caps && gst_video_info_from_caps(&decoded, m_kept->caps.get());
        if (m_kept->picture && m_kept->caps && m_kept->pts == m_kept->shownPts) {
            picture.reset(gst_buffer_ref(m_kept->picture.get()));
            caps.reset(gst_caps_ref(m_kept->caps.get()));
            at = m_kept->at;
            kept = true;
        }
    }
    const std::uint64_t shown = m_kept->shownBySink;
    // In the format the sink takes from the scaler, which suits the window.
    GstVideoInfo info;
    if (!sinkInfo(info))
        return false;
    const int sinkWidth = GST_VIDEO_INFO_WIDTH(&info), sinkHeight = GST_VIDEO_INFO_HEIGHT(&info);
    GstSample *sample = nullptr;
    g_object_get(m_sink.get(), "last-sample", &sample, nullptr);
    const SamplePtr last(sample);
    GstBuffer *sinks = last ? gst_sample_get_buffer(last.get()) : nullptr;
    BufferPtr drawn;
    if (sinks && sinkWidth == m_width && sinkHeight == m_height) {
        // The sink's own picture is of the size already (its subtitle on
        // it): shown as it is, as after an open, where it was held back.
        drawn.reset(gst_buffer_ref(sinks));
    } else if (!kept) {
        // A later picture than the sink's was kept, with room between them.
        // The sink's own, subtitle and all, serves where it has lost nothing
        // for the new size: no smaller than it, or than the stream's
        // pictures, as after an open, where decoding it again would hold
        // up the start.
        GstCaps *sinkCaps = sinks ? gst_sample_get_caps(last.get()) : nullptr;
        const bool whole = (sinkWidth >= m_width && sinkHeight >= m_height)
                           || (decodedKnown && sinkWidth >= GST_VIDEO_INFO_WIDTH(&decoded)
                               && sinkHeight >= GST_VIDEO_INFO_HEIGHT(&decoded));
        if (!sinkCaps || !whole)
            return false;
        picture.reset(gst_buffer_ref(sinks));
        caps.reset(gst_caps_ref(sinkCaps));
    }
    if (!drawn) {
        if (!gst_video_info_set_format(&info, GST_VIDEO_INFO_FORMAT(&info), guint(m_width), guint(m_height)))
            return false;
        drawn.reset(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr));
        if (!drawn || !scalePicture(caps.get(), picture.get(), info, drawn.get()))
            return false;
        picture.reset();
        if (kept && m_cues && GST_CLOCK_TIME_IS_VALID(at)) {
            GstBuffer *b = drawn.release();
            m_cues->drawOver(b, info, at);
            drawn.reset(b);
        }
    }
    if (!m_painter)
        m_painter = std::make_unique<WindowPainter>();
    if (!m_painter->put(m_window, info, drawn.get()))
        return false;
    m_redrawn = std::move(drawn);
    m_redrawnInfo = info;
    m_redrawnAfter = shown;
    return true;
}

bool VideoOutput::sinkHoldsAnOldSize() const
{
    if (!m_redrawn || m_kept->shownBySink != m_redrawnAfter)
        return false;
    GstVideoInfo held;
    return sinkInfo(held)
           && (GST_VIDEO_INFO_WIDTH(&held) != GST_VIDEO_INFO_WIDTH(&m_redrawnInfo)
               || GST_VIDEO_INFO_HEIGHT(&held) != GST_VIDEO_INFO_HEIGHT(&m_redrawnInfo));
}

void VideoOutput::expose()
{
    // What was drawn here stays the picture until the sink is given a new one.
    if (m_redrawn && m_kept->shownBySink == m_redrawnAfter && m_painter->put(m_window, m_redrawnInfo, m_redrawn.get()))
        return;
    m_redrawn.reset();
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_sink.get()));
}
