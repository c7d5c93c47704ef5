#include "videooutput.h"

#include "aheadroom.h"
#include "cuedrawing.h"
#include "keptpicture.h"
#include "media/elements/scaler.h"
#include "media/subtitles/cues.h"
#include "stepskip.h"
#include "streamfixes.h"
#include "windowpainter.h"

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <mutex>
#include <vector>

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
    const bool hasXv = xvideoAvailable();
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
        cuedrawing::watch(sinkPad.get(), cues);
    out->m_cues = std::move(cues);
    out->m_window = window;
    if (!xv) {
        GstPtr<GstPad> scalerPad(gst_element_get_static_pad(convert.get(), "sink"));
        out->m_kept = KeptPicture::watch(scalerPad.get(), sinkPad.get());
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
    // The fixes go first: the room is put in behind them.
    streamfixes::watch(entrance, out->m_bin.get());
    if (!xv)
        aheadroom::watch(entrance, out->m_bin.get(), convert.get(), out->m_sizeFilter.get(), out->m_sink.get(),
                         areaWidth, areaHeight);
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
    stepskip::dropBefore(m_entrance, streamTime);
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
